// Windows path text (UTF-8, backslashes, drive letters), handled the same way on every host.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace ferrywise::platform {

inline constexpr std::string_view kLongPathPrefix = "\\\\?\\";
inline constexpr size_t kLongPathLimit = 240;

inline bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" for "C:\a", "\\server\share" for a UNC path, "\\?\C:" for a long-path form; empty otherwise.
std::string volumeName(std::string_view path);
// True for "C:\..." and UNC paths; "\a" and "C:a" are not absolute.
bool isAbsolutePath(std::string_view path);
// Resolves "." and "..", folds doubled and mixed separators, drops a trailing separator except at a root.
// The empty path becomes ".".
std::string cleanPath(std::string_view path);
// Joins the non-empty elements with backslashes and cleans the result.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
// Everything but the last element, cleaned; the root of a root is the root.
std::string parentPath(std::string_view path);
// The folder a file path names its file in; empty when the path has no folder ("app.exe").
std::string directoryPart(std::string_view path);
// The last element; "\" for a root, "." for the empty path.
std::string baseName(std::string_view path);
// `target` relative to `base`, comparing elements case-blind; an error when no such path exists.
Result<std::string> relativePath(std::string_view base, std::string_view target);
// Makes `path` absolute against `workingDir` (itself absolute) and cleans it.
Result<std::string> absolutePath(std::string_view path, std::string_view workingDir);
// The form of a path handed to the file system: absolute, with the long-path prefix beyond 240 bytes.
std::string prepareWinPath(std::string_view path, std::string_view workingDir);
// True when the two paths name the same place, ignoring case and separators' form.
bool samePath(std::string_view a, std::string_view b);

}  // namespace ferrywise::platform
