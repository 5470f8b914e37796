// Windows path text (UTF-8, backslashes, drive letters), handled the same way on every host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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
// The text after the last separator of either kind, as written: "b.txt" for "a/b.txt", "" for "a\", the whole
// text when it has no separator. Unlike baseName it neither cleans nor reads a volume.
std::string_view lastElement(std::string_view path);
// The non-empty elements between separators of either kind, as written.
std::vector<std::string_view> pathElements(std::string_view path);
// The text with every "/" made "\", and the reverse (archive entry names are written with "/").
std::string withBackslashes(std::string_view path);
std::string withSlashes(std::string_view path);
// `target` relative to `base`, comparing elements case-blind; an error when no such path exists.
Result<std::string> relativePath(std::string_view base, std::string_view target);
// Makes `path` absolute against `workingDir` (itself absolute) and cleans it.
Result<std::string> absolutePath(std::string_view path, std::string_view workingDir);
// The form of a path handed to the file system: absolute, with the long-path prefix beyond 240 bytes.
std::string prepareWinPath(std::string_view path, std::string_view workingDir);
// The path without the long-path prefix: "\\?\C:\x" is "C:\x", "\\?\UNC\server\share" is
// "\\server\share"; any other path as it is. Comparisons go through it, since both forms name one place.
std::string withoutLongPathPrefix(std::string_view path);
// True when the two paths name the same place, ignoring case and separators' form.
bool samePath(std::string_view a, std::string_view b);
// True when `path` is `base` or lies below it, comparing elements case-blind.
bool isWithin(std::string_view base, std::string_view path);
// The key under which Windows takes spellings of one path as one: cleaned, each element without its trailing
// dots and spaces (Windows drops them), in lower case. "Documents." and "documents " give one key.
std::string windowsPathKey(std::string_view path);

// The system drive when the environment names none.
inline constexpr std::string_view kDefaultSystemDrive = "C:";
// The system drive as a root folder: "C:\" for "C:", and for an empty setting.
std::string systemDriveRoot(std::string_view systemDrive);

// Old installations, and where their paths lie on the running system. The root of an installation is found
// from a path in one of two ways; either way a path inside it moves to the same place below the system drive.
//
// The installation that holds `profile`: the part before its "\Users\" element, found case-blind, with a bare
// drive made its root ("D:" becomes "D:\"); empty when the profile lies in no "Users" folder.
std::string installationRoot(std::string_view profile);
// The old installation a path names by its folder: the cleaned path up to and including its first element
// that begins with "windows.old" (case-blind: Windows.old.000 too), when another element follows; else empty.
std::string windowsOldRoot(std::string_view path);
// `path` (inside the installation folder `root`) at the same place below the system drive: D:\Windows.old\Games
// with root D:\Windows.old is C:\Games. None when the path is not inside `root`, comparing elements case-blind.
std::optional<std::string> onSystemDrive(std::string_view path, std::string_view root, std::string_view systemDrive);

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
