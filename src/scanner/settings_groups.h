// The developer dot-files group, the games group and the Windows system settings group.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "scanner/model.h"

namespace ferrywise::scanner {

// Each returns its group even without children.
TreeItem findDevEnvironmentItems(const platform::FileSystem& files, std::string_view profile);
TreeItem findGamingPlatforms(const platform::FileSystem& files, std::string_view profile, std::string_view root);
TreeItem findSystemSettings(const platform::FileSystem& files, std::string_view profile, std::string_view root,
                            bool hasHive);

}  // namespace ferrywise::scanner
