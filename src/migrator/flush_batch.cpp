/*
 * Collects finished temporary files from several threads and puts them in place by the batch. add
 * gathers them under the mutex and hands a full batch to place outside it, so other threads can
 * keep adding while the disk works; placed_ may therefore run on several threads at once. finish
 * must follow the return of the last add, or it would miss folders that a batch still being placed
 * has yet to note.
 */
#include "migrator/flush_batch.h"

#include "platform/win_path.h"

namespace ferrywise::migrator {

// A target whose status cannot be read counts as changed.
bool targetUnchanged(const platform::FileStore& store, const JournalEntry& done, std::string_view target) {
  auto info = store.infoOf(target);
  return info && info->size == done.size && info->modifiedNs == done.modifiedNs;
}

FlushBatch::FlushBatch(const platform::FileStore& store, OperationJournal* journal, Placed placed, size_t maxFiles,
                       int64_t maxBytes)
    : store_(store), journal_(journal), placed_(std::move(placed)), maxFiles_(maxFiles), maxBytes_(maxBytes) {}

void FlushBatch::add(FinishedFile file) {
  JournalEntry entry{file.target, 0, 0, file.hash};
  auto info = file.info ? Result<platform::FileInfo>(*file.info) : store_.infoOf(file.file.temporaryPath());
  if (!info) {
    file.file.abandon();
    placed_(file.name, Error::wrap("ошибка чтения сведений о файле %s: %w", {file.file.target()}, info.error()));
    return;
  }
  entry.size = info->size;
  entry.modifiedNs = info->modifiedNs;

  std::vector<Item> full;
  {
    std::lock_guard lock(mutex_);
    bytes_ += entry.size;
    items_.push_back({std::move(file), std::move(entry)});
    if (items_.size() >= maxFiles_ || bytes_ >= maxBytes_) {
      // Swapped out under the lock, so just one thread places these files. With a limit of 512
      // MiB, files of 300 and 250 reach 550 and go together.
      full.swap(items_);
      bytes_ = 0;
    }
  }
  if (!full.empty()) place(std::move(full));
}

Status FlushBatch::finish() {
  std::vector<Item> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(items_);
    bytes_ = 0;
  }
  place(std::move(rest));
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    // One path per folder is enough to find the volumes that took renames.
    for (const auto& [folder, path] : placedFolders_) paths.push_back(path);
  }
  if (!paths.empty()) {
    if (auto failed = store_.flushVolumesOf(paths)) return Error::wrap("ошибка сброса данных на диск: %w", *failed);
  }
  // A line that does not reach the disk only means its file is written again by the next run.
  if (journal_) (void)journal_->flush();
  return std::nullopt;
}

void FlushBatch::place(std::vector<Item> batch) {
  if (batch.empty()) return;
  std::vector<std::string> targets;
  targets.reserve(batch.size());
  for (const auto& item : batch) targets.push_back(item.file.file.target());
  // The data must be on disk before any rename; if this flush fails, the whole batch is given up
  // and the targets stay untouched.
  if (auto failed = store_.flushVolumesOf(targets)) {
    for (auto& item : batch) {
      item.file.file.abandon();
      placed_(item.file.name,
              Error::wrap("ошибка сброса данных на диск %s: %w", {item.file.file.target()}, *failed));
    }
    return;
  }
  for (auto& item : batch) {
    if (auto failed = item.file.file.commit()) {
      placed_(item.file.name,
              Error::wrap("ошибка создания целевого файла %s: %w", {item.file.file.target()}, *failed));
      // One failed rename does not hold back the rest of the batch.
      continue;
    }
    if (journal_) journal_->record(item.entry);
    placed_(item.file.name, std::nullopt);
  }
  std::lock_guard lock(mutex_);
  for (const auto& target : targets) placedFolders_.emplace(platform::directoryPart(target), target);
}

}  // namespace ferrywise::migrator
