// Finding what can be scanned: old installations and drives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace ferrywise::scanner {

// Folders directly under the drive root whose name begins with "windows.old", in listing order.
Result<std::vector<std::string>> DetectWindowsOld(const platform::FileSystem& files, std::string_view driveRoot);

// "A:\" to "Z:\", each one whose root answers a status query.
std::vector<std::string> GetAvailableDrives(const platform::FileSystem& files);

}  // namespace ferrywise::scanner
