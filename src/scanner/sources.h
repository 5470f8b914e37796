// Finding what can be scanned: old installations and drives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace ferrywise::scanner {

// Where the scan of an old installation starts, from the folder the user chose.
struct ScanSource {
  std::string root;     // the installation root, ending in "\"; a lone profile folder's root is itself
  std::string profile;  // the one profile folder chosen; empty: every profile in the root's Users folder
  // False for a profile folder kept outside any installation: its root holds no root folders to offer.
  bool rootIsInstallation = true;
};

// Checks the chosen folder: it must exist and be an installation root (holding a Users folder) or a profile
// folder (one holding NTUSER.DAT, or one inside a folder named Users), whose installation root is the folder
// above that Users. Anything else fails with a message that says what to choose instead.
Result<ScanSource> resolveScanSource(const platform::FileSystem& files, std::string_view source);

// Folders directly under the drive root whose name begins with "windows.old", in listing order.
Result<std::vector<std::string>> DetectWindowsOld(const platform::FileSystem& files, std::string_view driveRoot);

// "A:\" to "Z:\", each one whose root answers a status query.
std::vector<std::string> GetAvailableDrives(const platform::FileSystem& files);

// The old installations on every drive, the most recently written first: each drive's Windows.old folders,
// and the root of every drive but `systemDrive` that holds both a Users and a Windows folder. A drive that
// cannot be read is passed over.
std::vector<std::string> FindOldInstallations(const platform::FileSystem& files, std::string_view systemDrive);

}  // namespace ferrywise::scanner
