// The machine-wide table of hives mounted under HKEY_USERS: one file per mount name in a shared folder,
// holding the host path of the hive file. A name stays taken until it is removed, also after the process
// that mounted it has ended, as a loaded hive stays loaded on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/posix/posix_file_system.h"

namespace ferrywise::platform::posix {

class MountTable {
 public:
  // `folder` is a host folder, created when the first hive is mounted.
  explicit MountTable(std::string folder) : folder_(std::move(folder)) {}

  // "<hostTempFolder>/ferrywise-hive-mounts"
  static std::string folderIn(std::string_view hostTempFolder);

  const std::string& folder() const { return folder_; }
  // Records the hive under `name` (compared without regard to case); AlreadyExists when the name is taken.
  Status add(std::string_view name, std::string_view hostHivePath) const;
  // The hive's host path; NotFound when nothing is mounted under the name.
  Result<std::string> lookup(std::string_view name) const;
  // NotFound when nothing is mounted under the name.
  Status remove(std::string_view name) const;

 private:
  Result<std::string> entryPath(std::string_view name) const;
  std::string folder_;
};

// The host folder of the Windows folder `windowsTemp`, when it lies on a mapped drive.
std::optional<std::string> hostTempFolder(const PosixFileSystem& files, std::string_view windowsTemp);

}  // namespace ferrywise::platform::posix
