// File contents through the wide Win32 API: handles opened with every share mode (the stand-in locks nothing
// either), positional reads, and the read-only attribute standing in for a missing write bit.
#pragma once

#include <memory>

#include "platform/file_store.h"

namespace ferrywise::platform::win {

class WinFileStore final : public FileStore {
 public:
  WinFileStore();

  Result<std::unique_ptr<ReadFile>> openRead(std::string_view path) const override;
  Result<std::unique_ptr<ReadFile>> openReadNoFollow(std::string_view path) const override;
  Result<FileIdentity> identity(std::string_view path) const override;
  Status createDirectories(std::string_view path) const override;
  // A file created without any write bit in `permissions` gets the read-only attribute; the returned handle
  // may still write it.
  Result<std::unique_ptr<WriteFile>> createOrTruncate(std::string_view path, uint32_t permissions) const override;
  Status setTimes(std::string_view path, int64_t accessNs, int64_t modifiedNs) const override;
  // A read-only file or empty folder is removed too, as unlink and rmdir ignore the mode bits.
  Status remove(std::string_view path) const override;
  // Replaces a read-only file at `to` as well, as rename does on POSIX.
  Status rename(std::string_view from, std::string_view to) const override;
  Result<int64_t> availableBytes(std::string_view path) const override;
  // The folder's list of who may open it names the current user alone and inherits nothing.
  Result<std::string> createPrivateDirectory(std::string_view parent, std::string_view prefix) const override;
  // Flushes each volume whole where the process may (an elevated one may open the volume for writing);
  // elsewhere flushes, one by one, the files this store wrote on it and closed without a flush.
  Status flushVolumesOf(const std::vector<std::string>& paths) const override;
  Result<bool> staysInside(std::string_view base, std::string_view path) const override;

  // Files closed without a flush, waiting for flushVolumesOf; shared with the open write files.
  class Unflushed;

 private:
  std::shared_ptr<Unflushed> unflushed_;
};

// FILETIME ticks (100 ns since 1601-01-01 UTC) and nanoseconds since 1970-01-01 UTC.
int64_t fileTimeToUnixNs(uint64_t ticks);
uint64_t unixNsToFileTime(int64_t ns);

}  // namespace ferrywise::platform::win
