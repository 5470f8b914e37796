// A streaming ZIP writer: Deflate entries, each optionally WinZip AES-256 (AE-2) encrypted, written in one
// pass with data descriptors; ZIP64 records only where a size, an offset or the entry count needs them.
// Entries from files are compressed and encrypted on worker threads while earlier ones are written, and
// reach the archive in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/file_store.h"
#include "platform/threads.h"

namespace ferrywise::backup::zip {

struct EntryOptions {
  std::string name;             // stored as given: UTF-8, "/" between elements
  bool timestamped = false;     // false: the date and time fields stay 0
  int64_t modifiedNs = 0;       // UTC, nanoseconds since 1970; written in MS-DOS form (2-second steps)
  uint16_t versionMadeBy = 0x0314;
  uint32_t externalAttributes = 0;
  std::string password;         // empty: the entry is not encrypted
  std::string sourceName;       // how messages about the source name it; the entry name when empty
};

using platform::ThreadStarter;

class AesEntryKeys;

// An entry as the writer put it out, whole.
struct WrittenEntry {
  std::string name;
  std::string sourceName;    // as EntryOptions gave it
  uint64_t headerOffset = 0;  // where its local header begins
  uint64_t dataOffset = 0;    // where its data begins: the AES salt, for an encrypted entry
  uint64_t dataSize = 0;      // its data up to the data descriptor: salt, verification value and code included
  uint32_t crc = 0;           // of the uncompressed data, also where AE-2 records 0
  uint64_t size = 0;          // uncompressed
  std::shared_ptr<const AesEntryKeys> keys;  // what it was encrypted with; null when it was not
};

struct WriterSettings {
  int workers = 1;  // threads that read and compress file entries
  // Asked between blocks, from whichever thread does the work: true ends the archive at the last complete
  // entry.
  std::function<bool()> cancelled;
  ThreadStarter startThread;  // empty: std::thread
  // Hears of each entry once its bytes, data descriptor included, are out (perhaps still in a buffer), in
  // archive order, from one thread at a time.
  std::function<void(const WrittenEntry&)> written;
};

class ZipWriter {
 public:
  // Writes to `out` from its current position (an empty file). `workers` threads prepare file entries.
  ZipWriter(std::unique_ptr<platform::WriteFile> out, int workers);
  // Threads that cannot be started leave fewer workers; with none at all, the calling thread does the
  // work inside addFile and addBytes.
  ZipWriter(std::unique_ptr<platform::WriteFile> out, WriterSettings settings);
  // Finishes the archive if finish() was not called.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Writes an entry whose data is in memory, after every entry added before it.
  Status addBytes(const EntryOptions& options, std::string_view data);
  // Adds an entry whose data is read from `source` at its current position: as many bytes as info() reports
  // at this call (a file that grows meanwhile ends there), or to its end when it reports no size. Blocks
  // while too much work is waiting. A source that fails to read, or ends before its reported size, leaves
  // its entry out of the central directory (bytes already written stay as unreferenced space) and into
  // skipped(). An error returned here means the archive itself can no longer be written, or was cancelled.
  Status addFile(const EntryOptions& options, std::unique_ptr<platform::ReadFile> source);
  // Writes what is waiting, the central directory and the end records, flushes and closes the file. The
  // first write error of the whole archive, if any; after a cancel, the entries completed before it make a
  // readable archive and the error is of kind Cancelled.
  Status finish();

  // The entries left out because their source failed, changed while read, or their name is too long; whole
  // once finish() has returned.
  std::vector<SkippedItem> skipped() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrywise::backup::zip
