// What an operation has finished, kept on disk while it runs, so that a run cut short (a killed process, a
// power cut, a cancel) goes on where it stopped instead of starting over.
//
// The file starts with a line naming the operation (a hash of its identity: source, selection, target);
// each completed file then adds a line with its own check value, so a line torn by a power cut, or damaged
// later, is recognised and not trusted. Lines go to the disk in batches; a file whose line was lost is
// simply done again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/content_hash.h"
#include "platform/file_store.h"
#include "platform/file_system.h"

namespace ferrywise::migrator {

struct JournalEntry {
  std::string target;      // the target path as the operation names it
  int64_t size = 0;        // the content's size
  int64_t modifiedNs = 0;  // the modification time the target was given (the source's, for a copy)
  platform::ContentHash hash;
  bool operator==(const JournalEntry&) const = default;
};

// Lines are handed to the disk after this many entries (and when the journal is flushed or finished).
inline constexpr size_t kJournalBatchEntries = 1024;

// The folder of a profile that holds the journals of operations that write into it.
std::string journalFolderOf(std::string_view profile);

class OperationJournal {
 public:
  // Opens the journal at `path` for the operation `identity`. A journal there of the same identity is read,
  // and its entries are what this run may skip; a journal of another operation, or one that cannot be read,
  // is replaced. `leftover()` tells whether any journal was there, i.e. an earlier run did not finish.
  static Result<std::unique_ptr<OperationJournal>> open(const platform::FileStore& store, std::string path,
                                                        std::string_view identity);
  ~OperationJournal();
  OperationJournal(const OperationJournal&) = delete;
  OperationJournal& operator=(const OperationJournal&) = delete;

  const std::string& path() const { return path_; }
  bool leftover() const { return leftover_; }
  // The entry an earlier run of the same operation left for `target` (compared case-blind, as Windows
  // does), or null.
  const JournalEntry* completed(std::string_view target) const;
  size_t completedCount() const { return completed_.size(); }

  // Records a completed target; safe from several threads. Written in batches.
  void record(const JournalEntry& entry);
  // Hands every recorded line to the disk.
  Status flush();
  // The operation is complete: the journal is removed.
  Status finish();

 private:
  OperationJournal(const platform::FileStore& store, std::string path) : store_(store), path_(std::move(path)) {}
  Status writePending();

  const platform::FileStore& store_;
  std::string path_;
  bool leftover_ = false;
  std::unordered_map<std::string, JournalEntry> completed_;  // by the target's case-blind key
  std::mutex mutex_;
  std::unique_ptr<platform::WriteFile> file_;
  std::string pending_;
  size_t pendingEntries_ = 0;
  Status failed_;  // the first write that failed; later records are dropped (the run then redoes them)
};

// The line of an entry and its reading; an entry line whose check value does not match gives none.
std::string journalLine(const JournalEntry& entry);
std::optional<JournalEntry> parseJournalLine(std::string_view line);

// Removes the temporary files ("~ferrywise-….part") that a run cut short left in `folder`; returns how many.
// Only names of exactly that form are touched.
size_t removeLeftoverTemporaries(const platform::FileSystem& files, const platform::FileStore& store,
                                 std::string_view folder);

}  // namespace ferrywise::migrator
