// Gathering the items of a selection before they are moved: the copy tasks of a direct transfer and the
// entries and manifest of an archive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "migrator/migrator.h"
#include "platform/platform.h"

namespace ferrywise::app {

// The error of a transfer stopped by the user while it gathered its items.
Error transferCancelledError();

// A private folder for the registry exports of one transfer, made on first use. It removes the files it named
// and then itself when it goes, on every way out of the transfer.
class ExportFolder {
 public:
  ExportFolder(std::shared_ptr<const platform::FileStore> store, std::string parent);
  ~ExportFolder();
  ExportFolder(ExportFolder&& other) noexcept;
  ExportFolder& operator=(ExportFolder&&) = delete;
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  // The path of `name` in the folder; an error when the folder cannot be made.
  Result<std::string> file(const std::string& name);
  // Removes the file now; the folder stays for the next one.
  void discard(const std::string& path);
  // Empty until the first file was named.
  const std::string& path() const { return folder_; }

 private:
  std::shared_ptr<const platform::FileStore> store_;
  std::string parent_;
  std::string folder_;
  std::set<std::string> files_;
};

// What a transfer moves and from where.
struct TransferSource {
  std::string profile;      // the source user's profile folder, as the scan reported it
  std::string home;         // the current user's home folder
  std::string systemDrive;  // such as "C:"
  // The source is the running user's own profile (byte for byte the home folder): its registry is the live one.
  bool live() const { return profile == home; }
};

struct TransferHooks {
  std::function<bool()> cancelled;
  // The "progress" event: its text and count.
  std::function<void(const std::string& file, int64_t copied)> progress;
};

// Everything an archive of the selection holds. The exported registry files live as long as the plan does.
struct ArchivePlan {
  std::map<std::string, std::string> entries;  // entry name -> source file
  backup::Manifest manifest;
  ExportFolder exports;
};

// Walks the selection for an archive: files and folders become entries, registry keys are exported with the
// source profile's paths rewritten to "C:\Users\<old user>", the form a restore expects. Nothing is packed.
// transferCancelledError() when the cancel hook answers true before an item. Items that give nothing (a
// missing source, a key that cannot be exported) are appended to `skipped` under their selection paths.
Result<ArchivePlan> gatherArchive(const platform::Platform& platform, const TransferSource& source,
                                  const std::vector<std::string>& paths, const TransferHooks& hooks,
                                  std::vector<SkippedItem>* skipped = nullptr);

// Walks the selection for a direct transfer and returns the copy tasks, one per target (a later source for a
// target replaces an earlier one in its place); the registry keys of the selection go to `keys`, imported by
// importDirectKeys once the move is known to fit. transferCancelledError() when the cancel hook answers true
// before an item. Items that give nothing (a missing source) are appended to `skipped`.
Result<std::vector<migrator::CopyTask>> gatherDirect(const platform::Platform& platform, const TransferSource& source,
                                                     const std::vector<std::string>& paths, const TransferHooks& hooks,
                                                     std::vector<SkippedItem>* skipped = nullptr,
                                                     std::vector<std::string>* keys = nullptr);
// Exports each key of the source's registry, rewritten for the current profile, and imports it into the current
// user's registry; a key that cannot be exported or imported is appended to `skipped`.
void importDirectKeys(const platform::Platform& platform, const TransferSource& source,
                      const std::vector<std::string>& keys, const TransferHooks& hooks,
                      std::vector<SkippedItem>* skipped = nullptr);

}  // namespace ferrywise::app
