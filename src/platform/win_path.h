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
// True when `path` is `base` or lies below it, comparing elements case-blind.
bool isWithin(std::string_view base, std::string_view path);
// The key under which Windows takes spellings of one path as one: cleaned, each element without its trailing
// dots and spaces (Windows drops them), in lower case. "Documents." and "documents " give one key.
std::string windowsPathKey(std::string_view path);

// Refuses text that no name can hold: bytes that are not well-formed UTF-8 and control characters (NUL
// included). The error is "недопустимый путь <path>: <cause>", the path shown with its control characters
// as visible symbols.
Status checkNameText(std::string_view text);
// Refuses a path (absolute or relative) that Windows cannot name: what checkNameText refuses, an element
// that is a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an extension, as
// "CON.txt"), an element ending in a dot or a space ("." and ".." themselves are fine), and the characters
// < > : " | ? * (a colon only as the drive's, "?" only in the long-path prefix).
Status checkPathText(std::string_view path);
// A selection path from the page: "Registry:<key>" names a registry key, whose names may hold what file
// names cannot, so only checkNameText applies; "AbsPath:<path>" and a path relative to a profile get
// checkPathText.
Status checkSelectionPathText(std::string_view selectionPath);

}  // namespace ferrywise::platform
