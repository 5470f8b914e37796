// A file system that remembers what it has read, for one pass over a snapshot: a scan reaches the same
// folders from several producers (Documents and the game saves inside it, a vendor folder and each of its
// programs), and the second visit costs no system call.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/file_system.h"

namespace ferrywise::platform {

class CachingFileSystem final : public FileSystem {
 public:
  explicit CachingFileSystem(std::shared_ptr<const FileSystem> inner) : inner_(std::move(inner)) {}

  Result<std::vector<DirEntry>> listDirectory(std::string_view path) const override;
  Result<FileStatus> linkStatus(std::string_view path) const override;
  Result<FileStatus> status(std::string_view path) const override;

 private:
  template <class T, class Read>
  Result<T> remembered(std::map<std::string, Result<T>, std::less<>>& cache, std::string_view path, Read read) const;

  std::shared_ptr<const FileSystem> inner_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Result<std::vector<DirEntry>>, std::less<>> listings_;
  mutable std::map<std::string, Result<FileStatus>, std::less<>> linkStatuses_;
  mutable std::map<std::string, Result<FileStatus>, std::less<>> statuses_;
};

}  // namespace ferrywise::platform
