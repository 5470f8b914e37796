/*
 * Expands a map of selection paths into the flat rows a manifest carries, and answers lookups
 * against that same list. Whatever needs the rows first passes through a one-time listing: it
 * examines the selection paths, walks the folders among them, examines the files the walk found,
 * and indexes everything by relative path. After that the rows are only read, so several threads
 * can share them without a lock and keep pointers into them while the object lives.
 */
#include "nettransfer/served_items.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nettransfer/mod_time.h"
#include "platform/threads.h"
#include "platform/win_path.h"
#include "scanner/source_walk.h"

namespace ferrywise::nettransfer {
namespace {

// Fills in each row's size and modification time, or that it is a folder.
void examine(const std::vector<FileItemMetaData*>& rows, const platform::FileSystem& files) {
  // The counter hands each index to one worker, so no two threads touch the same row and the rows
  // need no lock.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < rows.size(); i = next++) {
      FileItemMetaData& row = *rows[i];
      if (row.RelPath.starts_with(kRegistryPrefix)) continue;
      auto status = files.status(row.AbsPath);
      // An unreadable row stays in the list with size 0 and no time.
      if (!status) continue;
      if (status->type == platform::EntryType::Directory) {
        row.IsDir = true;
      } else {
        row.Size = status->size;
        if (status->modified != std::chrono::system_clock::time_point{}) {
          row.ModTime = formatModTime(
              std::chrono::duration_cast<std::chrono::nanoseconds>(status->modified.time_since_epoch()).count());
        }
      }
    }
  };
  // If no thread could be started, the calling thread does the work itself.
  auto threads = platform::startThreads(std::min(rows.size(), kMaxManifestWorkers), work);
  if (threads.empty()) work();
  for (auto& thread : threads) thread.join();
}

}  // namespace

ServedItems::ServedItems(ServerDataPayload data, const platform::FileSystem& files)
    : data_(std::move(data)), files_(files) {}

void ServedItems::list() const {
  std::call_once(listed_, [this] {
    std::vector<FileItemMetaData> top;
    for (const auto& [selection, source] : data_.FlatFiles) top.push_back({selection, selection, source, 0, false});
    // These pointers stay valid because `top` no longer grows.
    std::vector<FileItemMetaData*> pending;
    for (auto& row : top) pending.push_back(&row);
    examine(pending, files_);
    // A folder's files follow its own row.
    std::vector<size_t> inside;
    for (auto& row : top) {
      rows_.push_back(row);
      auto itself = files_.linkStatus(row.AbsPath);
      // Growing to the current row also marks the previous folder's files false: after a folder at
      // row 0 with two files, the next selection is row 3, and resizing to 4 fills 1 and 2.
      selectedLink_.resize(rows_.size());
      selectedLink_.back() = itself && itself->type == platform::EntryType::Symlink;
      if (!row.IsDir) continue;
      std::string folder = platform::cleanPath(row.AbsPath);
      scanner::walkSourceFolder(
          files_, folder, [] { return false; },
          [&](const std::string& file) {
            // An index, not a pointer: `rows_` may move in memory as it grows.
            inside.push_back(rows_.size());
            rows_.push_back({row.RelPath + "\\" + scanner::pathBelow(folder, file), row.RelPath, file, 0, false});
          },
          data_.LeftOut.get(), scanner::FileLinks::LeftOut);
    }
    selectedLink_.resize(rows_.size());
    pending.clear();
    for (size_t i : inside) pending.push_back(&rows_[i]);
    examine(pending, files_);
    // On a duplicate relative path `emplace` keeps the first row.
    for (size_t i = 0; i < rows_.size(); ++i) byRelPath_.emplace(rows_[i].RelPath, i);
  });
}

ManifestResp ServedItems::manifest() const {
  list();
  ManifestResp manifest;
  manifest.SourceUser = data_.SourceUser;
  for (const auto& row : rows_) manifest.TotalBytes += row.Size;
  manifest.Files = rows_;
  if (!data_.TargetSystem.empty()) {
    // This PC's own scan result, spliced into the manifest as it is: text that does not parse is left out
    // rather than sent broken.
    if (Json::accept(data_.TargetSystem)) manifest.TargetSystem = data_.TargetSystem;
  }
  return manifest;
}

const FileItemMetaData* ServedItems::find(const std::string& relPath) const {
  list();
  auto it = byRelPath_.find(relPath);
  return it == byRelPath_.end() ? nullptr : &rows_[it->second];
}

bool ServedItems::opensThroughLink(const FileItemMetaData& row) const {
  list();
  // The index comes from the row's address, so the argument must be the row `find` returned, not a
  // copy.
  auto index = static_cast<size_t>(&row - rows_.data());
  return index < selectedLink_.size() && selectedLink_[index];
}

}  // namespace ferrywise::nettransfer
