// What the server serves: the rows of its manifest and, for a requested row, where its bytes come from.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "nettransfer/records.h"
#include "scanner/leave_out.h"
#include "platform/file_system.h"
#include "scanner/model.h"

namespace ferrywise::nettransfer {

// Exports a registry key (its path without "Registry:") into a .reg file.
using KeyExporter = std::function<Status(const std::string& keyPath, const std::string& file)>;

// What the server was handed; replaced whole, never changed in place.
struct ServerDataPayload {
  std::string SourceUser;
  std::map<std::string, std::string> FlatFiles;  // selection path -> path on this PC
  std::string TargetSystem;                      // raw JSON, possibly empty
  KeyExporter ExportKey;                         // none: registry rows are answered with an error
  std::shared_ptr<const scanner::LeaveOut> LeftOut;  // caches and junk left out of the folders; may be none
};

inline constexpr size_t kMaxManifestWorkers = 32;
using scanner::kRegistryPrefix;

// The rows of one payload: each selection path's own row, then, for a folder, one row per file below it
// (relPath: the selection path joined with the file's path below the folder; originalKey: the selection
// path). Folders are walked as a transfer walks them (cache folders left out), except that no link below a
// selected folder becomes a row: a link may lead anywhere on this PC. A selection path that is itself a link
// (a relocated Documents) is served as what it leads to, as the scan offered it. Listed once, on first use, so
// that every manifest and every request of this payload sees the same rows.
class ServedItems {
 public:
  ServedItems(ServerDataPayload data, const platform::FileSystem& files);

  const ServerDataPayload& data() const { return data_; }
  // Sizes come from up to 32 threads at once, since a selection can hold many files on a slow disk. Registry
  // rows, folders' own rows and paths that cannot be examined have size 0.
  ManifestResp manifest() const;
  // The served row named `relPath`, or null: nothing else is ever opened, whatever path a client names.
  const FileItemMetaData* find(const std::string& relPath) const;
  // Whether the row (one of this payload's) is opened through a link: only a selection path that was a link
  // when listed; any other row is opened only as the file itself, so a link put in its place later is refused.
  bool opensThroughLink(const FileItemMetaData& row) const;

 private:
  void list() const;

  ServerDataPayload data_;
  const platform::FileSystem& files_;
  mutable std::once_flag listed_;
  mutable std::vector<FileItemMetaData> rows_;
  mutable std::unordered_map<std::string, size_t> byRelPath_;
  mutable std::vector<bool> selectedLink_;  // by row
};

}  // namespace ferrywise::nettransfer
