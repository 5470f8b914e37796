// Files and folders of the POSIX stand-in: Windows paths resolved through the drive map.
#pragma once

#include <sys/types.h>

#include <set>

#include "platform/file_system.h"
#include "platform/posix/drive_map.h"

namespace ferrywise::platform::posix {

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(DriveMap drives);

  Result<std::vector<DirEntry>> listDirectory(std::string_view path) const override;
  Result<FileStatus> linkStatus(std::string_view path) const override;
  Result<FileStatus> status(std::string_view path) const override;

  const DriveMap& drives() const { return drives_; }
  // The host path a Windows path names: its exact case when that exists, otherwise the first entry
  // that matches each element case-blind, as Windows would find it.
  Result<std::string> resolve(std::string_view windowsPath) const;

 private:
  Result<std::string> openableHostPath(std::string_view windowsPath) const;
  Result<FileStatus> statWith(std::string_view path, bool followLinks) const;
  bool isPseudoFileSystem(int dirFd) const;

  DriveMap drives_;
  std::set<dev_t> devtmpfsDevices_;  // devtmpfs shares tmpfs's magic number, so it is told by device
};

// The Russian text for a host error number.
std::string describeErrno(int err);
ErrorKind kindOfErrno(int err);
// "<path>: <text>" with the kind and number of `err`.
Error hostError(std::string_view path, int err);

}  // namespace ferrywise::platform::posix
