// The .winbak archive: its manifest, writing an archive from a map of entries, reading its manifest, and
// unpacking it into a profile.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "migrator/conflict_policy.h"
#include "platform/json.h"
#include "platform/platform.h"

namespace ferrywise::backup {

inline constexpr const char* kManifestName = "manifest.json";

struct Manifest {
  std::string createdAt;  // RFC 3339, local offset, whole seconds
  std::string oldUser;
  std::string sourceOS;
  std::vector<std::string> fileEntries;
  std::vector<std::string> regEntries;  // reserved; written as null when empty
  Json targetSystem;                    // left out of the JSON when null
};

Json manifestToJson(const Manifest& manifest);
inline void to_json(Json& json, const Manifest& manifest) { json = manifestToJson(manifest); }
// Missing keys read as empty; a key of the wrong type is an error.
Result<Manifest> manifestFromJson(const Json& json);
// The old profile as an archive's registry files name it: C:\Users\<old user>, wherever the source lay; the
// restore rewrites it to the target profile.
std::string archivedProfilePath(std::string_view oldUser);
// The current local time as the manifest writes it: "2026-12-15T14:03:07+03:00", "Z" for a zero offset.
std::string localTimeRfc3339();

// Gets the last element of the next source path before it is packed; false stops the packing.
using PackProgress = std::function<bool(const std::string& name)>;

// Writes the archive `outputPath`: the manifest first, then one entry per element of `files` (entry name ->
// source file). An entry named as the manifest is left out and appended to `skipped`; a second entry that
// differs from an earlier one in letter case alone is packed under a numbered name. The archive is written beside `outputPath` and takes its place only once complete: after a
// failure or a cancel an older archive of that name is left as it was. Sources that are missing or folders
// are left out without a word; a source that cannot be opened or read to its end, or that is the output
// archive itself, is left out and appended to `skipped` (when given), sorted by entry name. A file is read
// up to the size it had when opened. `cancelled`, when given, is asked between the blocks of an entry, from
// other threads too; true stops the packing as `progress` returning false does.
Status CreateBackup(const platform::Platform& platform, const std::string& outputPath,
                    const std::map<std::string, std::string>& files, const std::string& password,
                    const PackProgress& progress, Manifest manifest, std::vector<SkippedItem>* skipped = nullptr,
                    const std::function<bool()>& cancelled = nullptr);

// How CreateBackup goes about an archive beyond its entries.
struct PackOptions {
  PackProgress progress;
  std::function<bool()> cancelled;  // as for CreateBackup above
  // Every entry is read back from the complete archive before it takes its name: decompressed, its CRC-32
  // and authentication code checked. An entry that fails is appended to the skipped items, of kind Mismatch.
  bool verify = true;
  std::function<void()> verifying = {};  // told once the archive is written, before it is read back
  // Names the operation (its source and selection; never the password) for the journal kept beside the
  // archive while it is written ("<archive>.journal"). A run that is cancelled keeps its temporary file and
  // the journal, and the next run of the same operation copies the entries they hold whose source has not
  // changed (same size and modification time) and whose bytes are whole and open with its password,
  // without compressing them again. Empty: no journal, and a cancelled run leaves nothing behind.
  std::string identity = {};
};

struct PackOutcome {
  Status error;
  std::vector<SkippedItem> skipped;  // sources left out, then the entries that failed the read-back
  size_t packed = 0;                 // file entries in the archive (the manifest not counted)
  size_t verified = 0;               // file entries read back and found whole
  bool resumed = false;              // a cut-short run of the same operation had left entries to take over
  size_t reused = 0;                 // file entries taken over from it without compressing them again
  // Entries packed under a numbered name (entry name asked for -> name written) because Windows would take the
  // name for an earlier entry's, told apart by letter case alone.
  std::vector<std::pair<std::string, std::string>> renamed;
};

// CreateBackup as above. An archive that cannot be read back at all is not kept: the error is of kind
// Mismatch.
PackOutcome CreateBackup(const platform::Platform& platform, const std::string& outputPath,
                         const std::map<std::string, std::string>& files, const std::string& password,
                         Manifest manifest, const PackOptions& options);

Result<Manifest> ReadManifest(const platform::Platform& platform, const std::string& archivePath);

// (the entry name's last element, its running number from 1, the number of entries); false stops.
using UnpackProgress = std::function<bool(const std::string& name, int number, int total)>;

struct RestoreOutcome {
  std::vector<std::string> registryFiles;  // the unpacked .reg files, in the order they were unpacked
  std::string registryFolder;              // the private folder holding them; empty when none was made
  // Entries left out, each under its entry name, with the reason; one whose data fails the archive's CRC-32 or
  // authentication code is of kind Mismatch.
  std::vector<SkippedItem> skipped;
  int restored = 0;  // files put in place by this run, registry files included
  int verified = 0;  // of those, the ones whose data passed the archive's CRC-32 or authentication code
  int alreadyRestored = 0;        // entries an unfinished earlier run of this restore put in place, left alone
  int same = 0;                   // entries whose target already held their data, not written again
  int replaced = 0;               // files on this PC written over, as the conflict policy said
  std::vector<std::string> keptTargets;  // files on this PC left as they were; their entries not written
  std::vector<std::string> keptBoth;     // the names entries were written beside files on this PC under
  size_t temporariesRemoved = 0;  // temporary files an earlier run cut short left in the target folders
  Status journalError;            // the restore's journal could not be kept: a cut now starts over
  Status error;
};

// The journal of a restore into `targetProfile`: what an unfinished restore put in place.
std::string restoreJournalPath(std::string_view targetProfile);

// Unpacks the archive into `targetProfile`. Each file goes to the disk in batches before it takes its
// target's place, and is journaled once there: a run of the same archive (its place, size and time) into the
// same profile that an earlier one left unfinished leaves alone the targets that still have the size and time
// that run gave them, and removes the temporary files it left. A restore that ends without an error removes
// its journal.
// A file already in a target's place is replaced only as `policy` says.
RestoreOutcome RestoreFromBackup(const platform::Platform& platform, const std::string& archivePath,
                                 const std::string& targetProfile, const std::string& password,
                                 const UnpackProgress& progress,
                                 migrator::ConflictPolicy policy = migrator::ConflictPolicy::Newer);

}  // namespace ferrywise::backup
