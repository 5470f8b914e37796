// File contents of the POSIX stand-in: Windows paths resolved through the drive map, case-blind as on Windows.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_store.h"
#include "platform/posix/posix_file_system.h"

namespace ferrywise::platform::posix {

class PosixFileStore final : public FileStore {
 public:
  explicit PosixFileStore(std::shared_ptr<const PosixFileSystem> files);

  Result<std::unique_ptr<ReadFile>> openRead(std::string_view path) const override;
  Result<std::unique_ptr<ReadFile>> openReadNoFollow(std::string_view path) const override;
  Result<FileIdentity> identity(std::string_view path) const override;
  Result<FileInfo> infoOf(std::string_view path) const override;
  Status createDirectories(std::string_view path) const override;
  Result<std::unique_ptr<WriteFile>> createOrTruncate(std::string_view path, uint32_t permissions) const override;
  Status setTimes(std::string_view path, int64_t accessNs, int64_t modifiedNs) const override;
  Status remove(std::string_view path) const override;
  Status rename(std::string_view from, std::string_view to) const override;
  Result<int64_t> availableBytes(std::string_view path) const override;
  Result<std::string> createPrivateDirectory(std::string_view parent, std::string_view prefix) const override;
  Status flushVolumesOf(const std::vector<std::string>& paths) const override;
  Result<bool> staysInside(std::string_view base, std::string_view path) const override;

 private:
  // The status of what the path names, following links, looked up case-blind when the exact spelling is missing.
  Status statOf(std::string_view path, struct stat& st) const;
  // A descriptor for the file at `path` under the spelling given, or else under the one a case-blind lookup
  // finds; -1 with errno set when neither opens.
  Result<int> openDescriptor(std::string_view path, int flags) const;
  // The host path of an element that should exist: its exact case when that exists, else as Windows finds it.
  Result<std::string> existingHostPath(std::string_view path) const;
  // The host path an element has, or would get when created: the longest existing prefix found case-blind
  // and the rest appended as given.
  Result<std::string> creatableHostPath(std::string_view path, bool exactMissing = false) const;
  // The entry of `hostDir` that Windows would take for `name`: empty when there is none, no value when
  // `hostDir` is not a folder that can be listed.
  std::optional<std::string> findCaseBlind(const std::string& hostDir, std::string_view name) const;
  // Around every creation, so that the remembered names of its folder stay complete.
  void beginCreate(const std::string& hostPath) const;
  void endCreate(const std::string& hostPath, bool created) const;
  // Forgets a name of the remembered folder listing once the entry is gone.
  void forget(const std::string& hostPath) const;

  std::shared_ptr<const PosixFileSystem> files_;

  // Folded names per folder, so that creating thousands of files in one folder does not list it each time.
  // Valid while the folder's change time is the one recorded; files this store creates are added as made.
  // A change made by another program in the same clock tick, or while this store is creating there, goes
  // unseen until the folder changes again: the stand-in accepts that for a destination being filled.
  struct FolderNames {
    struct timespec changed {};
    std::unordered_map<std::string, std::string> byFolded;
    int creating = 0;
  };
  mutable std::mutex namesMutex_;
  mutable std::unordered_map<std::string, FolderNames> names_;
};

}  // namespace ferrywise::platform::posix
