// The writer's preparing side. An entry's data is cut into blocks that any worker reads and compresses, so
// that one large file keeps every core busy, and the blocks wait in their entry's job until the writer
// takes them in order. A block after the first is primed with the 32 KiB before it and every block but the
// last ends on a sync flush: the concatenation is one Deflate stream, as pigz does it.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/winzip_aes.h"
#include "backup/zip_writer.h"
#include "base/error.h"
#include "platform/file_store.h"

namespace ferrywise::backup::zip {

inline constexpr size_t kBlockSize = 1 << 20;
inline constexpr size_t kDictionarySize = 32 * 1024;
// Buffers of blocks read but not yet written, input and output together. The block of the entry being
// written may go over it, by at most one block per worker, so that the writer is never starved.
inline constexpr size_t kMemoryBudget = 48u << 20;
// Entries queued ahead of the writer, and so the most sources open at once.
inline constexpr size_t kWindowEntries = 64;

struct Block {
  std::string data;  // compressed; encrypted in place by the writer
  uint64_t inputSize = 0;
  uint32_t crc = 0;
  size_t reserved = 0;  // counted against the memory budget
  bool done = false;
};

struct Job {
  EntryOptions options;
  bool inMemory = false;                       // added by addBytes: its data is `bytes`
  std::unique_ptr<platform::ReadFile> source;  // closed once read to its end
  std::string bytes;
  int64_t sizeHint = -1;                       // what the source reported, -1 when unknown
  uint64_t consumed = 0;                       // input read so far
  uint64_t blocksClaimed = 0;
  std::string dictionary;                      // the last input read, for the next block
  std::deque<std::unique_ptr<Block>> blocks;   // claimed and not yet written, in order
  bool reading = false;                        // a worker is reading the next block
  bool readDone = false;                       // every block is claimed
  std::optional<WinZipAesEncryptor> encryptor;  // made with the first block
  std::shared_ptr<const AesEntryKeys> keys;     // the encryptor's
  bool finished = false;                       // written or left out
  bool waited = false;                         // addBytes waits for it
  Status failure;                              // the source could not be read whole: the entry is left out

  bool fromMemory() const { return inMemory; }
  const std::string& sourceName() const { return options.sourceName.empty() ? options.name : options.sourceName; }
  bool encrypted() const { return !options.password.empty(); }
};

class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ready() const { return ready_; }
  // One block of the stream into `out`: primed with `dictionary`, ending on a sync flush unless `last`.
  bool compress(std::string_view input, std::string_view dictionary, bool last, std::string& out);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// What a thread needs to prepare blocks.
struct Scratch {
  Deflater deflater;
  std::string input;
  std::string output;  // keeps its room from one block to the next
};

// The jobs between the callers that add them, the workers that prepare their blocks and the writer that
// puts those out; `mutex` guards every field. The writer and the callers keep their own state under it too.
struct JobQueue {
  JobQueue(std::function<bool()> cancelRequested, size_t workers);

  mutable std::mutex mutex;
  std::condition_variable workCv;    // workers: a block may be claimed
  std::condition_variable writerCv;  // the writer: the head entry has something to write
  std::condition_variable spaceCv;   // callers: room in the window, or their entry is written
  std::deque<std::shared_ptr<Job>> jobs;
  size_t workers;                    // threads preparing blocks (at least 1: the caller's own)
  size_t reserved = 0;               // bytes of blocks counted against kMemoryBudget
  Status error;
  bool cancelled = false;
  bool stopping = false;             // no entry comes any more: threads end once their work is done
  std::vector<SkippedItem> skipped;

  bool stopped() const { return error.has_value() || cancelled; }
  Status result() const;
  // Asked without the lock: the predicate is the caller's and may take its own.
  bool askCancelled() const { return cancelRequested_ && cancelRequested_(); }
  // Ends the archive at the last complete entry: the one being written is left out of the central
  // directory and those waiting are dropped.
  void cancel();
  // A failure of the output ends the archive; the caller hears of it at the next call.
  void fail(Error error);

 private:
  const std::function<bool()> cancelRequested_;
};

// Claims the next block, earliest entry first, reads and compresses it; false when there is none to claim
// now. Called and returns with the lock held.
bool prepareBlock(JobQueue& queue, std::unique_lock<std::mutex>& lock, Scratch& scratch);

// A worker thread: prepares blocks until the queue stops, or is stopping with nothing left to read.
void runWorker(JobQueue& queue);

}  // namespace ferrywise::backup::zip
