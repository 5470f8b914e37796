// A streaming ZIP writer: Deflate entries, each optionally WinZip AES-256 (AE-2) encrypted, written in one
// pass with data descriptors; ZIP64 records only where a size, an offset or the entry count needs them.
// Entries from files are compressed and encrypted on worker threads while earlier ones are written, and
// reach the archive in the order they were added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_store.h"

namespace ferrywise::backup::zip {

struct EntryOptions {
  std::string name;             // stored as given: UTF-8, "/" between elements
  bool timestamped = false;     // false: the date and time fields stay 0
  int64_t modifiedNs = 0;       // UTC, nanoseconds since 1970; written in MS-DOS form (2-second steps)
  uint16_t versionMadeBy = 0x0314;
  uint32_t externalAttributes = 0;
  std::string password;         // empty: the entry is not encrypted
};

class ZipWriter {
 public:
  // Writes to `out` from its current position (an empty file). `workers` threads prepare file entries.
  ZipWriter(std::unique_ptr<platform::WriteFile> out, int workers);
  // Finishes the archive if finish() was not called.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Writes an entry whose data is in memory, after every entry added before it.
  Status addBytes(const EntryOptions& options, std::string_view data);
  // Adds an entry whose data is read from `source` (at its current position, to its end). Blocks while too
  // much work is waiting. A source that fails to read leaves out its entry when it had not been written yet;
  // an error returned here means the archive itself can no longer be written.
  Status addFile(const EntryOptions& options, std::unique_ptr<platform::ReadFile> source);
  // Writes what is waiting, the central directory and the end records, flushes and closes the file. The
  // first write error of the whole archive, if any.
  Status finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrywise::backup::zip
