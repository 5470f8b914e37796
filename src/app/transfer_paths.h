// Where the items of a selection are read from and written to, and the folder walk that lists their files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_store.h"
#include "platform/file_system.h"

namespace ferrywise::app {

inline constexpr std::string_view kAbsPathPrefix = "AbsPath:";
inline constexpr std::string_view kRegistryPrefix = "Registry:";

// True when `selectionPath` begins with `prefix`, letter case included.
bool hasSelectionPrefix(std::string_view selectionPath, std::string_view prefix);

// The profile folder as the installation that holds it named it while it ran: its installation root replaced by
// the system drive (D:\Windows.old\Users\Anna was C:\Users\Anna). Empty when the profile lies in no "Users"
// folder.
std::string originalProfilePath(std::string_view profile, std::string_view systemDrive);

// The source of a selection path: the path after "AbsPath:", otherwise the path in `sourceProfile`, or, when
// only that is missing, the same path under the installation root (ProgramData\Vendor of an old system).
std::string resolveSourcePath(const platform::FileSystem& files, std::string_view selectionPath,
                              std::string_view sourceProfile);

// Where an absolute path of the source system lands on this one: a path inside the installation root of
// `sourceProfile` (or inside the profile itself when it has none) moves to the same place under the system
// drive; any other path stays.
std::string resolveTargetAbsPath(std::string_view absPath, std::string_view sourceProfile,
                                 std::string_view systemDrive);

// `path` (a file below `folder`, both clean) relative to `folder`.
std::string pathBelow(std::string_view folder, std::string_view path);

// The free-space check of the file store serves the transfer too.
using platform::checkDiskSpace;

// Calls `onFile` with every file below `folder`, depth first, entries in lexical order. Folders named like a
// browser cache are left out, `folder` itself included; unreadable entries are passed over; links to folders
// are not followed, links to files count as files. Stops as soon as `cancelled` answers true.
void walkSourceFolder(const platform::FileSystem& files, std::string_view folder,
                      const std::function<bool()>& cancelled, const std::function<void(const std::string&)>& onFile);

}  // namespace ferrywise::app
