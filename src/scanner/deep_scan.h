// The scans: the profiles of an installation (or the running system's user) and the deep scan of each.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "scanner/model.h"

namespace ferrywise::scanner {

// Told a status line before each step, on the scanning thread.
using ProgressCallback = std::function<void(const std::string&)>;

// One profile's items in their fixed order; never fails. `root` ends with "\".
UserProfile scanFullSystemDeepFuzzy(const platform::Platform& platform, std::string_view root,
                                    std::string_view profile, std::string_view username, bool live,
                                    const ProgressCallback& progress);
// The running system's current user.
Result<TargetSystem> ScanCurrentSystem(const platform::Platform& platform, const ProgressCallback& progress);
// Every profile under `root`\Users, or the one profile folder `root` names; a folder that is neither fails
// with the message of resolveScanSource (scanner/sources.h), and so does a Users folder without profiles.
Result<TargetSystem> ScanTargetSystem(const platform::Platform& platform, std::string_view root,
                                      const ProgressCallback& progress);

}  // namespace ferrywise::scanner
