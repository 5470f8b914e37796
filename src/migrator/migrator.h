// The parallel file copier: copies paths to paths with several workers, counts bytes, stops at a cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "migrator/conflict_policy.h"
#include "migrator/operation_journal.h"
#include "platform/content_hash.h"
#include "platform/file_store.h"
#include "platform/file_system.h"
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
  // `files` lists target folders for the temporaries a cut-short run left; without it none are looked for.
  Migrator(std::shared_ptr<const platform::FileStore> store, int logicalProcessors, std::string workingDirectory,
           std::shared_ptr<const platform::FileSystem> files = nullptr);
  explicit Migrator(const platform::Platform& platform);
  Migrator(const Migrator&) = delete;
  Migrator& operator=(const Migrator&) = delete;

  int64_t TotalBytes = 0;  // set by the owner before copying; passed through to every progress call
  platform::ThreadStarter startThread;  // empty: std::thread
  // On: each copy is read back from its file before it takes its target's name, and one that differs from
  // the source's data fails with ErrorKind::Mismatch, leaving the target as it was.
  bool Verify = true;
  // Set: targets the journal lists as done, with source and target still of the recorded size and time, are
  // skipped; every target put in place is recorded. Owned by the caller, who finishes it.
  OperationJournal* Journal = nullptr;
  std::atomic<int64_t> CopiedBytes{0};
  std::atomic<int32_t> Cancelled{0};
  std::atomic<int64_t> VerifiedFiles{0};  // copies read back and found equal to their source
  std::atomic<int64_t> ResumedFiles{0};   // targets skipped as done by an earlier run
  // What a target that already exists gets; the counts of what happened to such targets.
  ConflictPolicy Policy = ConflictPolicy::Newer;
  std::atomic<int64_t> SameFiles{0};      // already held the source's data
  std::atomic<int64_t> KeptTargets{0};    // left as they were; their sources not written
  std::atomic<int64_t> KeptBoth{0};       // the source written beside under another name
  std::atomic<int64_t> ReplacedFiles{0};  // written over
  // The targets left as they were, and the names sources were written beside under, in no set order.
  std::vector<std::string> KeptTargetPaths() const;
  std::vector<std::string> KeptBothPaths() const;

  // Safe from any thread, any number of times; never undone.
  void Cancel();
  bool IsCancelled() const;

  // Copies every task with `workers` threads (see platform::workerCount); an error of one task does not stop the
  // others, and the first error recorded is the one returned. Every task that failed is appended to
  // `failed` (when given) under its source path. Each target is written beside itself and renamed into place
  // once its data is on the disk: the data of a batch is flushed together, so success means all of it is.
  Status CopyBatchParallel(const std::vector<CopyTask>& tasks, int workers, const ProgressCallback& progress,
                           std::vector<SkippedItem>* failed = nullptr);
  // Copies one file the same way, flushing it on its own, and records it in the journal when done.
  Status CopyFile(const std::string& src, const std::string& dst, const ProgressCallback& progress);

 private:

  std::string prepare(const std::string& path) const;
  // A complete copy beside its target, not yet in place; no file when there is nothing to put in place (the
  // target is the source).
  struct Copied {
    std::optional<platform::ReplacingFile> file;
    JournalEntry done;  // what the journal records once the file is in place
  };
  // Copies the data into a file beside the target, flushed on its own when `flushEach`, and leaves it there.
  // A target the journal shows as done gives no file.
  Result<Copied> copyBeside(const std::string& src, const std::string& dst, const ProgressCallback& progress,
                            bool flushEach, std::vector<char>& buffer);
  // The size of a file the journal lists `dst` as done with, when the source and the target still have the
  // recorded size and time.
  std::optional<int64_t> doneEarlier(const std::string& dst, const std::string& source,
                                     const std::string& target) const;
  // Reads the written copy back from its temporary file and compares it with what the source gave.
  Status readBack(const platform::ReplacingFile& out, const std::string& dst, const JournalEntry& expected,
                  std::vector<char>& buffer);
  // True when the two files hold the same bytes.
  bool sameData(const std::string& source, const std::string& target, std::vector<char>& buffer) const;
  void note(std::vector<std::string>& list, const std::string& path);
  // Removes the temporaries an earlier run left in `folder`, once per folder, before this run writes there.
  void sweepLeftovers(const std::string& folder);

  std::shared_ptr<const platform::FileStore> store_;
  std::shared_ptr<const platform::FileSystem> files_;
  int logicalProcessors_;
  std::string workingDirectory_;
  mutable std::mutex notedMutex_;
  std::vector<std::string> keptTargets_;
  std::vector<std::string> keptBoth_;
  std::mutex sweptMutex_;
  std::unordered_map<std::string, std::shared_future<void>> swept_;  // by the folders' case-blind keys
};

}  // namespace ferrywise::migrator
