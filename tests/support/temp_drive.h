// A temporary host folder that tests map as a drive and fill with files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/drive_map.h"
#include "platform/posix/posix_file_system.h"

namespace ferrywise::testing {

class TempDrive {
 public:
  TempDrive();
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& root() const { return root_; }
  // `relative` uses "/" between elements.
  std::string hostPath(std::string_view relative) const;
  void makeDir(std::string_view relative) const;
  // Writes `bytes` bytes, creating the parent folders.
  void writeFile(std::string_view relative, size_t bytes) const;
  void writeText(std::string_view relative, std::string_view text) const;
  void symlink(std::string_view target, std::string_view relative) const;

  // "<letter>=<root>"
  std::string mapping(char letter) const;
  // A file system on which this folder is drive `letter`.
  std::shared_ptr<platform::posix::PosixFileSystem> fileSystem(char letter = 'C') const;

 private:
  std::string root_;
};

}  // namespace ferrywise::testing
