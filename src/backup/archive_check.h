// Reading an archive back once it is written, as a ZIP tool's test does: every entry decompressed to its end,
// its CRC-32 and, when encrypted, its authentication code checked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_store.h"

namespace ferrywise::backup {

namespace zip {
class AesEntryKeys;
}

struct ExpectedEntry {
  std::string name;   // the entry name
  std::string label;  // how a failure names it: its source file
  // The keys it was encrypted with, which spare a key derivation per entry; null: derived from the password.
  std::shared_ptr<const zip::AesEntryKeys> keys;
};

struct ArchiveCheck {
  size_t passed = 0;                    // entries read whole with every check passed
  std::vector<SkippedItem> mismatched;  // the others, of kind Mismatch, in the order they were expected
};

// Reads each expected entry of the archive at `path` back, on up to `workers` threads; an entry the archive
// does not list fails too. An error when the archive cannot be opened at all (of kind Mismatch when its
// records are damaged), or of kind Cancelled when `cancelled` (asked between entries) says so.
Result<ArchiveCheck> checkArchive(const platform::FileStore& store, const std::string& path,
                                  const std::vector<ExpectedEntry>& expected, std::string_view password, int workers,
                                  const std::function<bool()>& cancelled);

}  // namespace ferrywise::backup
