// Taking over what a cut-short run of the same archive packed: its journal read, the file it left opened for
// copying entries from, this run's own journal kept as entries are written, and the files of earlier runs
// removed once nothing needs them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/archive_journal.h"
#include "backup/zip_writer.h"
#include "platform/file_store.h"

namespace ferrywise::backup {

class PackResume {
 public:
  // Reads the journal beside `outputPath` of the operation `identity` (the archive's place is added to it).
  PackResume(const platform::FileStore& store, const std::string& outputPath, std::string_view identity);
  PackResume(const PackResume&) = delete;
  PackResume& operator=(const PackResume&) = delete;

  // An earlier run of this operation was cut short and left its file.
  bool resumed() const { return previous_ != nullptr; }
  // The journal and the files of earlier runs: none of them is to be packed.
  std::vector<std::string> ownFiles() const;

  // Starts this run's journal for the archive written to `temporary`. Without one the run goes on, only a
  // later one cannot take over from it.
  void begin(const std::string& temporary);
  // The entry `name` as the earlier run packed it from a source that has not changed since (same size and
  // modification time), to be copied; none when there is no such entry.
  std::optional<zip::RawEntry> reusable(const std::string& name, const platform::FileInfo& source) const;
  // Keeps a file entry that is now in the archive, for the journal.
  void written(const zip::WrittenEntry& entry);
  // Hands the archive's data, then the journal's lines for it, to the disk; from the writer's thread.
  void checkpoint(platform::WriteFile& archive);
  // The run stops short with its archive kept under its temporary name: the journal goes to the disk for
  // the next run; the files of earlier runs, whose entries this run's file holds now, go.
  void keepForLater();
  // The archive is complete, or given up: the journal goes, and so does every file of earlier runs.
  void finish();

 private:
  void removeEarlierFiles();

  const platform::FileStore& store_;
  const std::string journalPath_;
  const std::string identity_;
  JournalLeftover leftover_;
  std::shared_ptr<const platform::ReadFile> previous_;  // the cut-short run's file, when of this operation
  std::vector<std::string> earlier_;                     // files of earlier runs that are still there
  std::unique_ptr<ArchiveJournal> journal_;
};

}  // namespace ferrywise::backup
