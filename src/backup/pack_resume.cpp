/*
 * Lets a run that writes an archive take over entries packed by a cut-short run, and keeps the
 * journal for the next one. Construction reads the old journal, which has to happen before begin
 * replaces it; from then on entries are recorded as they are written and made durable at
 * checkpoints. The end is either finish, which clears everything away, or keepForLater, which
 * leaves this run's journal in place. When no journal can be created, packing goes on without one.
 */
#include "backup/pack_resume.h"

#include "backup/backup.h"
#include "platform/win_path.h"

namespace ferrywise::backup {

PackResume::PackResume(const platform::FileStore& store, const std::string& outputPath, std::string_view identity)
    : store_(store),
      journalPath_(outputPath + ".journal"),
      // Windows takes other spellings of the path as the same archive.
      identity_(std::string(identity) + '\n' + platform::windowsPathKey(outputPath)) {
  leftover_ = readArchiveJournal(store_, journalPath_, identity_);
  if (!leftover_.temporary.empty()) {
    // Another operation's temporary file is not opened for reuse, but it still joins the files to
    // be removed below.
    if (leftover_.sameOperation && !leftover_.entries.empty()) {
      if (auto file = store_.openRead(leftover_.temporary)) previous_ = std::move(*file);
    }
    leftover_.abandoned.push_back(leftover_.temporary);
  }
  // Only files that still exist are carried on, so names already cleaned up do not pass from
  // journal to journal.
  for (const auto& file : leftover_.abandoned) {
    if (store_.identity(file)) earlier_.push_back(file);
  }
}

std::vector<std::string> PackResume::ownFiles() const {
  std::vector<std::string> files = earlier_;
  files.push_back(journalPath_);
  return files;
}

void PackResume::begin(const std::string& temporary) {
  // The new journal names the earlier files too, so if this run is killed the next one can still
  // find and remove them.
  auto journal = ArchiveJournal::create(store_, journalPath_, identity_, temporary, earlier_);
  if (journal) journal_ = std::move(*journal);
}

std::optional<zip::RawEntry> PackResume::reusable(const std::string& name, const platform::FileInfo& source) const {
  if (!previous_) return std::nullopt;
  auto found = leftover_.entries.find(name);
  if (found == leftover_.entries.end()) return std::nullopt;
  const PackedEntry& packed = found->second;
  // Size and time must both match exactly: a source saved again at the same length but with a new
  // time is packed afresh.
  if (static_cast<int64_t>(packed.size) != source.size || packed.modifiedNs != source.modifiedNs) return std::nullopt;
  return zip::RawEntry{.file = previous_,
                       .dataOffset = packed.dataOffset,
                       .dataSize = packed.dataSize,
                       .dataHash = packed.dataHash,
                       .crc = packed.crc,
                       .size = packed.size,
                       .encrypted = packed.encrypted};
}

void PackResume::written(const zip::WrittenEntry& entry) {
  // The manifest is written anew by every run.
  if (!journal_ || entry.name == kManifestName) return;
  journal_->record(PackedEntry{.name = entry.name,
                               .dataOffset = entry.dataOffset,
                               .dataSize = entry.dataSize,
                               .crc = entry.crc,
                               .size = entry.size,
                               .modifiedNs = entry.modifiedNs,
                               .encrypted = entry.keys != nullptr,
                               .dataHash = entry.dataHash});
}

void PackResume::checkpoint(platform::WriteFile& archive) {
  if (!journal_) return;
  // Lines must never name data the disk does not hold.
  if (!archive.flush()) (void)journal_->flush();
}

void PackResume::keepForLater() {
  // If this run's lines did not reach the disk, the earlier files stay.
  if (!journal_ || journal_->flush()) return;  // the files of earlier runs are all there is to resume from
  previous_.reset();
  removeEarlierFiles();
}

void PackResume::finish() {
  // Without a journal of its own, this run may still have an older one lying at that path.
  if (journal_) {
    (void)journal_->remove();
  } else {
    (void)store_.remove(journalPath_);
  }
  // Lets go of the open file before its removal, which Windows may refuse while a handle is held.
  previous_.reset();
  removeEarlierFiles();
}

void PackResume::removeEarlierFiles() {
  for (const auto& file : earlier_) (void)store_.remove(file);
  earlier_.clear();
}

}  // namespace ferrywise::backup
