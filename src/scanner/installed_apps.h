// Installed programs: the uninstall entries of the registry (the running system's, or an old installation's
// own program hive mounted for the purpose) and the program folders the registry did not name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "scanner/model.h"
#include "scanner/profile_hive.h"

namespace ferrywise::scanner {

// Ordered by lower-case name; two entries never share one.
std::vector<AppRegInfo> getInstalledApps(const platform::Platform& platform, std::string_view root,
                                         std::string_view profile, bool live);
// From the running system's uninstall keys.
std::vector<AppRegInfo> getAppsWithInstallLocations(const platform::Platform& platform);
// From an old installation's program hive; empty when it cannot be mounted. Unmounts on every way out.
std::vector<AppRegInfo> getAppsFromSoftwareHive(const platform::Platform& platform, std::string_view root,
                                                std::string_view hiveFile);
// An existing install folder from the entry's hints, or empty; `root` is empty for the running system.
std::string cleanInstallPathSysRoot(const platform::FileSystem& files, std::string_view root,
                                    std::string_view installLocation, std::string_view displayIcon,
                                    std::string_view uninstallString);
// `path` moved under the old installation's root when that copy exists.
std::string fixInstallLocationForSysRoot(const platform::FileSystem& files, std::string_view root,
                                         std::string_view path);
bool isSystemApp(std::string_view name);
bool isIgnoredProgramDir(std::string_view name);

}  // namespace ferrywise::scanner
