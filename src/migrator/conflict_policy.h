// What a write does when its target already exists on this PC and holds something else: the user's policy,
// and the name a kept-beside copy takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_store.h"
#include "platform/file_system.h"

namespace ferrywise::migrator {

enum class ConflictPolicy {
  Newer,    // whichever file is newer stays; the default
  Replace,  // the old PC's file wins
  Both,     // the old PC's file is written beside the one on this PC
  Skip,     // the file on this PC stays
};

// "newer", "replace", "both", "skip"; none for any other text.
std::optional<ConflictPolicy> conflictPolicyNamed(std::string_view name);
std::string_view conflictPolicyName(ConflictPolicy policy);

enum class ConflictOutcome {
  Write,       // no file there: write it
  Same,        // the target already holds the source's data: nothing to write
  Replace,     // write over the target
  KeepTarget,  // leave the target; the source is not written
  Beside,      // write under besideName()
};

struct FileStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool timeKnown = true;  // false: a source that came without a time (an untimed archive entry, a peer's row)
};

// The outcome for a source over an existing target (none: no target). `sameContent` is asked only when the sizes
// agree and the times do not, to tell a copy with another time from a change.
template <class SameContent>
ConflictOutcome resolveConflict(ConflictPolicy policy, const FileStamp& source, const std::optional<FileStamp>& target,
                                const SameContent& sameContent) {
  if (!target) return ConflictOutcome::Write;
  if (source.size == target->size &&
      ((source.timeKnown && source.modifiedNs == target->modifiedNs) || sameContent())) {
    return ConflictOutcome::Same;
  }
  // A source without a time is neither newer nor older: both files are kept.
  if (!source.timeKnown && policy == ConflictPolicy::Newer) return ConflictOutcome::Beside;
  switch (policy) {
    case ConflictPolicy::Replace:
      return ConflictOutcome::Replace;
    case ConflictPolicy::Skip:
      return ConflictOutcome::KeepTarget;
    case ConflictPolicy::Both:
      return ConflictOutcome::Beside;
    case ConflictPolicy::Newer:
      break;
  }
  if (target->modifiedNs > source.modifiedNs) return ConflictOutcome::KeepTarget;
  if (target->modifiedNs < source.modifiedNs) return ConflictOutcome::Replace;
  // Written at the same moment with other data: neither is known to be newer, so both are kept.
  return ConflictOutcome::Beside;
}

// "Report (со старого ПК).docx" for "Report.docx"; the `number`th after the first is "Report (со старого ПК 2).docx".
// A name that starts with its only dot (".gitconfig") has no extension.
std::string besideName(std::string_view path, int number = 1);

// The stamp of the file at `path` when a file stands there; none for nothing there, and for a folder or
// anything else, which is no conflict and fails the write as it would have. `files` (may be null) tells the kind;
// most targets do not exist, and then one look tells so.
std::optional<FileStamp> fileStampAt(const platform::FileStore& store, const platform::FileSystem* files,
                                     const std::string& path);
// The first besideName() of `path` at which nothing stands; `prepare` makes a name the form the store opens.
std::string freeBesideName(const platform::FileStore& store, const std::string& path,
                           const std::function<std::string(const std::string&)>& prepare = {});

}  // namespace ferrywise::migrator
