// The parallel file copier: copies paths to paths with several workers, counts bytes, stops at a cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_store.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace ferrywise::migrator {

struct CopyTask {
  std::string Src;
  std::string Dst;
  std::string RelPath;  // the name progress for this file is reported under
};

// (name, bytes copied so far by the whole copier, the owner's total). Called from several workers at once.
using ProgressCallback = std::function<void(const std::string& name, int64_t copied, int64_t total)>;

// Complete copies wait for one flush of their file systems in batches of this many files or bytes.
inline constexpr size_t kFlushBatchFiles = 4096;
inline constexpr int64_t kFlushBatchBytes = int64_t{512} << 20;

// The error a cancelled copy returns.
Error cancelledError();

class Migrator {
 public:
  Migrator(std::shared_ptr<const platform::FileStore> store, int logicalProcessors, std::string workingDirectory);
  explicit Migrator(const platform::Platform& platform);
  Migrator(const Migrator&) = delete;
  Migrator& operator=(const Migrator&) = delete;

  int64_t TotalBytes = 0;  // set by the owner before copying; passed through to every progress call
  platform::ThreadStarter startThread;  // empty: std::thread
  std::atomic<int64_t> CopiedBytes{0};
  std::atomic<int32_t> Cancelled{0};

  // Safe from any thread, any number of times; never undone.
  void Cancel();
  bool IsCancelled() const;

  // Copies every task with `workers` threads (see platform::workerCount); an error of one task does not stop the
  // others, and the first error recorded is the one returned. Every task that failed is appended to
  // `failed` (when given) under its source path. Each target is written beside itself and renamed into place
  // once its data is on the disk: the data of a batch is flushed together, so success means all of it is.
  Status CopyBatchParallel(const std::vector<CopyTask>& tasks, int workers, const ProgressCallback& progress,
                           std::vector<SkippedItem>* failed = nullptr);
  // Copies one file the same way, flushing it on its own.
  Status CopyFile(const std::string& src, const std::string& dst, const ProgressCallback& progress);

 private:
  class PendingTargets;

  std::string prepare(const std::string& path) const;
  // A complete copy beside its target, not yet in place; no file when there is nothing to put in place (the
  // target is the source).
  struct Copied {
    std::optional<platform::ReplacingFile> file;
    int64_t bytes = 0;
  };
  // Copies the data into a file beside the target, flushed on its own when `flushEach`, and leaves it there.
  Result<Copied> copyBeside(const std::string& src, const std::string& dst, const ProgressCallback& progress,
                            bool flushEach);

  std::shared_ptr<const platform::FileStore> store_;
  int logicalProcessors_;
  std::string workingDirectory_;
};

}  // namespace ferrywise::migrator
