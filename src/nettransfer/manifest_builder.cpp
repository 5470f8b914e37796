/*
 * Makes one manifest row for each entry, in the map's order, with several threads filling the
 * rows. The threads share a counter that hands out indexes, and each index belongs to one thread,
 * so the rows need no lock. The pointers in `pairs` lead into the caller's map, which must stay
 * unchanged until the call returns.
 */
#include "nettransfer/manifest_builder.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace ferrywise::nettransfer {

ManifestResp BuildManifest(const ServerDataPayload& data, const platform::FileSystem& files) {
  std::vector<const std::pair<const std::string, std::string>*> pairs;
  pairs.reserve(data.FlatFiles.size());
  for (const auto& entry : data.FlatFiles) pairs.push_back(&entry);

  // Sized before the threads start: growing the vector later would move rows that are being
  // written.
  std::vector<FileItemMetaData> rows(pairs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < pairs.size(); i = next++) {
      const auto& [selection, source] = *pairs[i];
      FileItemMetaData& row = rows[i];
      row.RelPath = selection;
      row.OriginalKey = selection;
      row.AbsPath = source;
      if (selection.starts_with(kRegistryPrefix)) continue;
      if (auto status = files.status(source)) row.Size = status->size;
    }
  };
  auto threads = platform::startThreads(std::min(pairs.size(), kMaxManifestWorkers), work);
  // With no thread to do it, the caller's own thread fills the rows.
  if (threads.empty()) work();
  for (auto& thread : threads) thread.join();

  ManifestResp manifest;
  manifest.SourceUser = data.SourceUser;
  // Summed only after the joins, when no row is still being written.
  for (const auto& row : rows) manifest.TotalBytes += row.Size;
  manifest.Files = std::move(rows);
  if (!data.TargetSystem.empty()) {
    // This PC's own scan result; text that does not parse is left out rather than sent broken.
    Json parsed = Json::parse(data.TargetSystem, nullptr, false);
    if (!parsed.is_discarded()) manifest.TargetSystem = std::move(parsed);
  }
  return manifest;
}

}  // namespace ferrywise::nettransfer
