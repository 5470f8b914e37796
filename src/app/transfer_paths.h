// Where the items of a selection are read from and written to, and the folder walk that lists their files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_store.h"
#include "platform/file_system.h"
#include "scanner/source_walk.h"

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

// The file a registry key's export is written to: `prefix`, the key's last part and ".reg". Keys with the same
// last part share one name; a key name may hold characters no file name can, so those become "_".
std::string regFileName(std::string_view prefix, std::string_view keyPath);

// The free-space check of the file store serves the transfer too.
using platform::checkDiskSpace;

using scanner::pathBelow;
using scanner::walkSourceFolder;

}  // namespace ferrywise::app
