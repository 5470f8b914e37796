// Browsers of a system with their install folders, their user-data folders in a profile, and the name test
// that keeps them out of the program list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "scanner/model.h"
#include "scanner/scan_context.h"

namespace ferrywise::scanner {

// The known browsers (always listed), merged with the running system's registered ones when `live`; ordered
// by lower-case name.
std::vector<AppRegInfo> getBrowsersForSystem(const platform::FileSystem& files, const platform::Registry& registry,
                                             std::string_view root, std::string_view profile, bool live);
// The browsers registered with the running system (local machine, then user), in discovery order.
std::vector<AppRegInfo> getRegisteredBrowsers(const platform::Registry& registry);
// The program path of a command line: the quoted part, or the first field.
std::string extractExePath(std::string_view commandLine);
// The browser's user-data tree in the profile when it holds bytes; none or one.
std::vector<TreeItem> findExactBrowserProfiles(const ScanContext& context, std::string_view browserName);
// The catalogue's entry of a browser by its name (a fixed one, or one the system registered).
const CatalogueEntry* browserEntry(const Catalogue& catalogue, std::string_view browserName);
bool isBrowserName(std::string_view name);

}  // namespace ferrywise::scanner
