// Where the items of a selection are read from and written to, and the folder walk that lists their files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_store.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/profile_places.h"
#include "scanner/source_walk.h"

namespace ferrywise::app {

inline constexpr std::string_view kAbsPathPrefix = "AbsPath:";
inline constexpr std::string_view kRegistryPrefix = "Registry:";

// True when `selectionPath` begins with `prefix`, letter case included.
bool hasSelectionPrefix(std::string_view selectionPath, std::string_view prefix);

// The source of a selection path: the path after "AbsPath:", otherwise the path in `sourceProfile`, or, when
// only that is missing, the same path under the installation root (ProgramData\Vendor of an old system).
std::string resolveSourcePath(const platform::FileSystem& files, std::string_view selectionPath,
                              std::string_view sourceProfile);

// The known folders of `profile` where they are (the running user's own registry when `live`, else the
// profile's hive), as the places mapping takes them.
std::vector<platform::KnownPlace> knownPlacesOf(const platform::Platform& platform, std::string_view profile, bool live);

// The file a registry key's export is written to: `prefix`, the key's last part and ".reg". Keys with the same
// last part share one name; a key name may hold characters no file name can, so those become "_".
std::string regFileName(std::string_view prefix, std::string_view keyPath);

// The free-space check of the file store serves the transfer too.
using platform::checkDiskSpace;

using scanner::pathBelow;
using scanner::walkSourceFolder;

}  // namespace ferrywise::app
