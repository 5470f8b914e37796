/*
 * Answers repeated file system queries from one map per kind of query, keyed by the path exactly
 * as given.
 */
#include "platform/caching_file_system.h"

namespace ferrywise::platform {

template <class T, class Read>
Result<T> CachingFileSystem::remembered(std::map<std::string, Result<T>, std::less<>>& cache, std::string_view path,
                                        Read read) const {
  {
    std::lock_guard lock(mutex_);
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
  }
  // Read without the lock, so a slow path does not hold up other threads. Two that miss the same
  // path both read it, and the later result stays. Errors are remembered too.
  Result<T> result = read();
  std::lock_guard lock(mutex_);
  cache.insert_or_assign(std::string(path), result);
  return result;
}

Result<std::vector<DirEntry>> CachingFileSystem::listDirectory(std::string_view path) const {
  return remembered(listings_, path, [&] { return inner_->listDirectory(path); });
}

Result<FileStatus> CachingFileSystem::linkStatus(std::string_view path) const {
  return remembered(linkStatuses_, path, [&] { return inner_->linkStatus(path); });
}

Result<FileStatus> CachingFileSystem::status(std::string_view path) const {
  return remembered(statuses_, path, [&] { return inner_->status(path); });
}

}  // namespace ferrywise::platform
