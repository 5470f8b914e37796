// What a run that writes an archive has packed, kept beside the archive while it is written, so that the next
// run of the same operation, after a cancel or a killed process, copies those entries' bytes from the file
// the cut-short run left instead of reading and compressing their sources again.
//
// Every line carries its own check value (as the copier's journal does), so that a line torn by a power cut
// or damaged later is recognised and not trusted. The first line names the operation by a hash of its
// identity (source, selection, archive; never the password) and the temporary file the entries lie in; lines
// naming temporary files of still earlier runs, to be removed, follow; then one line per entry packed. Only
// file names of the temporary form are taken from a journal, and only in the archive's folder.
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

namespace ferrywise::backup {

// An entry as a run packed it into its temporary file.
struct PackedEntry {
  std::string name;          // the entry name
  uint64_t dataOffset = 0;   // where its data begins in the temporary file
  uint64_t dataSize = 0;     // its data: AES salt, verification value and code included
  uint32_t crc = 0;          // of the uncompressed data
  uint64_t size = 0;         // uncompressed: the source's size when it was packed
  int64_t modifiedNs = 0;    // the source's modification time when it was packed
  bool encrypted = false;
  platform::ContentHash dataHash;  // of the data as written
  bool operator==(const PackedEntry&) const = default;
};

std::string packedEntryLine(const PackedEntry& entry);
// None for a line whose check value does not match, or that is no entry line.
std::optional<PackedEntry> parsePackedEntryLine(std::string_view line);

// What a journal left at an archive's place says.
struct JournalLeftover {
  bool sameOperation = false;
  std::string temporary;                // the temporary file its entries lie in (a path); empty: none named
  std::vector<std::string> abandoned;   // temporary files of earlier runs, nobody's any more
  std::unordered_map<std::string, PackedEntry> entries;  // by entry name; only for the same operation
};

// Reads the journal at `path`. A journal that is missing, or whose first line does not check, gives nothing;
// one of another operation gives only its files, which belong to nobody now.
JournalLeftover readArchiveJournal(const platform::FileStore& store, const std::string& path,
                                   std::string_view identity);

class ArchiveJournal {
 public:
  // Replaces the journal at `path` with one for the operation `identity` writing into `temporary`, naming
  // `abandoned` files to be removed should this run be cut short before it does so; on the disk before it
  // returns.
  static Result<std::unique_ptr<ArchiveJournal>> create(const platform::FileStore& store, std::string path,
                                                        std::string_view identity, const std::string& temporary,
                                                        const std::vector<std::string>& abandoned);
  ~ArchiveJournal();
  ArchiveJournal(const ArchiveJournal&) = delete;
  ArchiveJournal& operator=(const ArchiveJournal&) = delete;

  const std::string& path() const { return path_; }
  // Keeps the entry's line for the next flush; safe from several threads.
  void record(const PackedEntry& entry);
  // Writes the lines kept and hands them to the disk. The entries they name must be on the disk first.
  Status flush();
  // The archive is complete: the journal is removed.
  Status remove();

 private:
  ArchiveJournal(const platform::FileStore& store, std::string path) : store_(store), path_(std::move(path)) {}

  const platform::FileStore& store_;
  std::string path_;
  std::mutex mutex_;
  std::unique_ptr<platform::WriteFile> file_;
  std::string pending_;
  Status failed_;  // the first write that failed; lines after it are dropped (their entries are packed again)
};

}  // namespace ferrywise::backup
