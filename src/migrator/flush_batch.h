// Complete files waiting to be put in place, for writers that journal what they finished. Their data goes to
// the disk as one flush per file system (far cheaper than a flush per file); only then is each renamed over its
// target, and only once it is there is its line handed to the journal. So a journal line never names a target
// whose data a power cut could still take: a line whose rename was lost names a target that no longer has the
// recorded size and time, and that target is simply written again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "migrator/operation_journal.h"
#include "platform/file_store.h"

namespace ferrywise::migrator {

// A batch is put in place once it holds this many files or bytes.
inline constexpr size_t kPlaceBatchFiles = 4096;
inline constexpr int64_t kPlaceBatchBytes = int64_t{512} << 20;

// What a writer records of a finished file: its target as the operation names it, and its content's hash.
// The size and modification time are read from the written file itself, so that the line holds what the
// file system keeps (a coarse clock rounds times) and a later run compares like with like.
struct FinishedFile {
  platform::ReplacingFile file;  // closed (ReplacingFile::finish), still under its temporary name
  std::string name;              // what the writer calls the item in its reports
  std::string target;            // the journal's name of the target
  platform::ContentHash hash;
  // The written file's size and time when the writer has read them already (reading it back); else read here.
  std::optional<platform::FileInfo> info;
};

// True when `target` still has the size and modification time its journal line holds: nothing has written it
// since the run that put it there.
bool targetUnchanged(const platform::FileStore& store, const JournalEntry& done, std::string_view target);

class FlushBatch {
 public:
  // Told of each file once it is in place (no error) or has failed (the target then stays as it was).
  using Placed = std::function<void(const std::string& name, Status failed)>;

  // `journal` may be null: the files are then only put in place.
  FlushBatch(const platform::FileStore& store, OperationJournal* journal, Placed placed,
             size_t maxFiles = kPlaceBatchFiles, int64_t maxBytes = kPlaceBatchBytes);
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;

  // Takes a finished file; the call whose file fills the batch puts the whole batch in place. Safe from several
  // threads. A file whose size and time cannot be read is failed at once. Files not yet in place when the
  // batch is destroyed without finish() are abandoned.
  void add(FinishedFile file);
  // Puts the rest in place, then makes the renames durable, then the journal's lines. The error is that of the
  // renames' flush; the journal's own failures only cost work done again.
  Status finish();

 private:
  struct Item {
    FinishedFile file;
    JournalEntry entry;
  };
  void place(std::vector<Item> batch);

  const platform::FileStore& store_;
  OperationJournal* journal_;
  Placed placed_;
  const size_t maxFiles_;
  const int64_t maxBytes_;
  std::mutex mutex_;
  std::vector<Item> items_;
  int64_t bytes_ = 0;
  std::map<std::string, std::string> placedFolders_;  // folder renames went into -> one file put there
};

}  // namespace ferrywise::migrator
