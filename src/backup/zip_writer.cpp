#include "backup/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/winzip_aes.h"
#include "backup/zip_format.h"

namespace ferrywise::backup::zip {
namespace {

// An entry's data is cut into blocks that any worker may compress, so that one large file keeps every
// core busy. A block after the first is primed with the 32 KiB before it and every block but the last
// ends on a sync flush: the concatenation is one Deflate stream, as pigz does it.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kDictionarySize = 32 * 1024;
// Buffers of blocks read but not yet written, input and output together. The block of the entry being
// written may go over it, by at most one block per worker, so that the writer is never starved.
constexpr size_t kMemoryBudget = 48u << 20;
// Entries queued ahead of the writer, and so the most sources open at once.
constexpr size_t kWindowEntries = 64;
// Small entries are gathered into writes of about this size.
constexpr size_t kOutputBuffer = 1 << 20;
constexpr int kDeflateLevel = 5;
// A final empty fixed-Huffman block: ends a stream whose source failed after its entry began.
constexpr std::string_view kFinalEmptyBlock("\x03\x00", 2);

size_t outputReserve(size_t input) { return input + (input >> 9) + 128; }

struct Block {
  std::string data;  // compressed; encrypted in place by the writer
  uint64_t inputSize = 0;
  uint32_t crc = 0;
  size_t reserved = 0;  // counted against the memory budget
  bool done = false;
  bool readFailed = false;  // the source failed here; the block holds nothing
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
  bool finished = false;                       // written or left out
  bool waited = false;                         // addBytes waits for it

  bool fromMemory() const { return inMemory; }
  bool encrypted() const { return !options.password.empty(); }
};

struct CentralRecord {
  std::string name;
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  DosDateTime time;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t offset = 0;
  uint32_t externalAttributes = 0;
  bool aes = false;
};

std::string aesExtraField() {
  std::string extra;
  put16(extra, kAesExtraId);
  put16(extra, 7);
  put16(extra, 2);  // AE-2: no CRC
  extra += "AE";
  extra.push_back(static_cast<char>(kAesStrength256));
  put16(extra, kMethodDeflate);
  return extra;
}

class Deflater {
 public:
  Deflater() {
    ready_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ready() const { return ready_; }

  bool compress(std::string_view input, std::string_view dictionary, bool last, std::string& out) {
    if (deflateReset(&stream_) != Z_OK) return false;
    if (!dictionary.empty() &&
        deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK) {
      return false;
    }
    out.resize(outputReserve(input.size()));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    size_t produced = 0;
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      stream_.avail_out = static_cast<uInt>(out.size() - produced);
      int rc = deflate(&stream_, flush);
      produced = out.size() - stream_.avail_out;
      if (rc == Z_STREAM_ERROR) return false;
      if (last ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out > 0)) break;
      if (stream_.avail_out == 0) out.resize(out.size() * 2);
    }
    out.resize(produced);
    return true;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

class ZipWriter::Impl {
 public:
  Impl(std::unique_ptr<platform::WriteFile> out, int workers)
      : out_(std::move(out)), workers_(static_cast<size_t>(std::max(1, workers))) {
    if (!out_) {
      error_ = Error("ошибка записи архива: файл не открыт");
      return;
    }
    try {
      writer_ = std::thread([this] { writerLoop(); });
      for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      if (!writer_.joinable()) error_ = Error("ошибка записи архива: не удалось запустить поток");
    }
  }

  ~Impl() { (void)finish(); }

  Status add(EntryOptions options, std::unique_ptr<platform::ReadFile> source, std::string_view bytes,
             bool wait) {
    if (options.name.size() > kMax16) return std::nullopt;  // cannot be stored; left out like a failed source
    auto job = std::make_shared<Job>();
    job->options = std::move(options);
    if (source) {
      if (auto info = source->info()) job->sizeHint = info->size;
      job->source = std::move(source);
    } else {
      job->inMemory = true;
      job->bytes.assign(bytes);
      job->sizeHint = static_cast<int64_t>(bytes.size());
    }
    job->waited = wait;

    std::unique_lock lock(mutex_);
    spaceCv_.wait(lock, [&] { return error_ || finished_ || jobs_.size() < kWindowEntries; });
    if (error_) return error_;
    if (finished_) return Error("ошибка записи архива: архив уже закрыт");
    jobs_.push_back(job);
    workCv_.notify_all();
    if (!wait) return std::nullopt;
    spaceCv_.wait(lock, [&] { return error_ || job->finished; });
    return error_;
  }

  Status finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return error_;
      finished_ = true;
      stopping_ = true;
    }
    workCv_.notify_all();
    writerCv_.notify_all();
    spaceCv_.notify_all();
    if (writer_.joinable()) writer_.join();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (!out_) return error_;

    // The threads are gone: what follows runs alone.
    if (!error_) writeCentralDirectory();
    if (!error_) flushOutput();
    if (!error_) {
      if (auto failed = out_->flush()) error_ = std::move(failed);
    }
    if (auto failed = out_->close(); failed && !error_) error_ = std::move(failed);
    jobs_.clear();
    return error_;
  }

 private:
  // ---- workers: read and compress blocks ----

  // Picks the next block to read, earliest entry first; an entry another worker is reading is passed over.
  bool claim(std::shared_ptr<Job>& job, Block*& block, size_t& capacity) {
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const auto& candidate = jobs_[i];
      if (candidate->readDone || candidate->reading) continue;
      size_t size = kBlockSize;
      if (candidate->fromMemory()) {
        size = std::min(kBlockSize, candidate->bytes.size() - static_cast<size_t>(candidate->consumed));
      } else if (candidate->sizeHint >= 0 && static_cast<uint64_t>(candidate->sizeHint) >= candidate->consumed &&
                 static_cast<uint64_t>(candidate->sizeHint) - candidate->consumed <= kBlockSize) {
        // One byte more than expected, so that the read that finds the end belongs to this block.
        size = static_cast<size_t>(static_cast<uint64_t>(candidate->sizeHint) - candidate->consumed) + 1;
      }
      size_t reserve = size + outputReserve(size);
      bool head = i == 0;
      if (reserved_ + reserve > kMemoryBudget && !(head && candidate->blocks.size() < workers_)) {
        // Entries behind would need the same room; they wait for the writer to free it.
        return false;
      }
      candidate->reading = true;
      auto fresh = std::make_unique<Block>();
      fresh->reserved = reserve;
      reserved_ += reserve;
      block = fresh.get();
      candidate->blocks.push_back(std::move(fresh));
      ++candidate->blocksClaimed;
      job = candidate;
      capacity = size;
      return true;
    }
    return false;
  }

  bool nothingLeftToRead() const {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->readDone; });
  }

  // Reads the next `capacity` bytes of the entry, or up to its end. Only the worker that claimed the
  // block touches the source meanwhile.
  static Status fill(Job& job, std::string& input, size_t capacity, bool& end) {
    if (job.fromMemory()) {
      size_t offset = static_cast<size_t>(job.consumed);
      input.assign(job.bytes, offset, capacity);
      end = offset + input.size() == job.bytes.size();
      return std::nullopt;
    }
    input.resize(capacity);
    size_t got = 0;
    end = false;
    while (got < capacity) {
      auto read = job.source->read(std::span<char>(input.data() + got, capacity - got));
      if (!read) return read.error();
      if (*read == 0) {
        end = true;
        break;
      }
      got += *read;
    }
    input.resize(got);
    return std::nullopt;
  }

  void workerLoop() {
    Deflater deflater;
    std::unique_lock lock(mutex_);
    if (!deflater.ready()) {
      fail(Error("ошибка записи архива: не удалось инициализировать сжатие"));
      return;
    }
    std::string input;
    std::string output;
    for (;;) {
      std::shared_ptr<Job> job;
      Block* block = nullptr;
      size_t capacity = 0;
      while (!error_ && !claim(job, block, capacity)) {
        if (stopping_ && nothingLeftToRead()) return;
        workCv_.wait(lock);
      }
      if (error_) return;
      bool first = job->blocksClaimed == 1;
      std::string dictionary = std::move(job->dictionary);
      lock.unlock();

      bool end = false;
      Status readError = fill(*job, input, capacity, end);
      std::unique_ptr<platform::ReadFile> closing;

      lock.lock();
      job->reading = false;
      if (readError) {
        block->readFailed = true;
        block->done = true;
        reserved_ -= block->reserved;
        block->reserved = 0;
        job->readDone = true;
        closing = std::move(job->source);
        job->bytes.clear();
        workCv_.notify_all();
        writerCv_.notify_one();
        lock.unlock();
        closing.reset();
        lock.lock();
        continue;
      }
      job->consumed += input.size();
      size_t keep = std::min(kDictionarySize, input.size());
      job->dictionary.assign(input, input.size() - keep, keep);
      if (end) {
        job->readDone = true;
        closing = std::move(job->source);
        if (job->fromMemory()) job->bytes = std::string();
      }
      bool needKey = first && job->encrypted();
      std::string password = needKey ? job->options.password : std::string();
      workCv_.notify_all();
      lock.unlock();

      closing.reset();
      bool compressed = deflater.compress(input, dictionary, end, output);
      uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
      std::optional<WinZipAesEncryptor> encryptor;
      Status keyError;
      if (needKey) {
        auto made = WinZipAesEncryptor::create(password, kAesStrength256);
        if (made) {
          encryptor = std::move(*made);
        } else {
          keyError = made.error();
        }
      }
      std::string data(output);  // sized to fit; `output` keeps its room for the next block

      lock.lock();
      if (!compressed) {
        fail(Error("ошибка записи архива: ошибка сжатия Deflate"));
        return;
      }
      if (keyError) {
        fail(Error::wrap("ошибка записи архива: %w", *keyError));
        return;
      }
      reserved_ -= block->reserved;
      block->data = std::move(data);
      block->reserved = block->data.capacity();
      reserved_ += block->reserved;
      block->inputSize = input.size();
      block->crc = crc;
      if (encryptor) job->encryptor = std::move(encryptor);
      block->done = true;
      writerCv_.notify_one();
      workCv_.notify_all();
    }
  }

  // ---- the writer thread: entries in order ----

  bool headReady() const {
    const Job& job = *jobs_.front();
    if (!job.blocks.empty()) return job.blocks.front()->done;
    return job.readDone;
  }

  void writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      writerCv_.wait(lock, [&] { return error_ || (!jobs_.empty() && headReady()) || (stopping_ && jobs_.empty()); });
      if (error_ || jobs_.empty()) return;
      std::shared_ptr<Job> job = jobs_.front();
      if (!entryStarted_) {
        // A source that failed before anything of its entry was written leaves the entry out.
        bool failed = std::any_of(job->blocks.begin(), job->blocks.end(),
                                  [](const auto& block) { return block->done && block->readFailed; });
        if (failed) {
          // Its blocks are let go as they complete: workers may still be compressing some.
          dropping_ = true;
          entryStarted_ = true;
          continue;
        }
        lock.unlock();
        beginEntry(*job);
        lock.lock();
        entryStarted_ = true;
      }
      while (!error_ && !job->blocks.empty() && job->blocks.front()->done) {
        std::unique_ptr<Block> block = std::move(job->blocks.front());
        job->blocks.pop_front();
        lock.unlock();
        if (!dropping_) writeBlock(*job, *block);
        block->data = std::string();
        lock.lock();
        reserved_ -= block->reserved;
        workCv_.notify_all();
      }
      if (error_) return;
      if (job->readDone && job->blocks.empty()) {
        if (!dropping_) {
          lock.unlock();
          endEntry(*job);
          lock.lock();
          if (error_) return;
        }
        retire(lock);
      }
    }
  }

  void retire(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Job> job = jobs_.front();
    if (job->waited && !dropping_) {
      // Its caller hears of a write error now, not at finish().
      lock.unlock();
      flushOutput();
      lock.lock();
      if (error_) return;  // fail() has emptied the queue and woken the caller
    }
    jobs_.pop_front();
    job->finished = true;
    entryStarted_ = false;
    dropping_ = false;
    spaceCv_.notify_all();
    workCv_.notify_all();
  }

  // A failure of the output ends the archive; the caller hears of it at the next call.
  void fail(Error error) {
    if (!error_) error_ = std::move(error);
    jobs_.clear();
    spaceCv_.notify_all();
    workCv_.notify_all();
    writerCv_.notify_all();
  }

  void failFromWriter(Error error) {
    std::lock_guard lock(mutex_);
    fail(std::move(error));
  }

  void beginEntry(Job& job) {
    const EntryOptions& options = job.options;
    current_ = CentralRecord();
    current_.name = options.name;
    current_.versionMadeBy = options.versionMadeBy;
    current_.aes = job.encrypted();
    // Names are UTF-8; the flag tells tools that would otherwise read a non-ASCII name in a DOS code page.
    bool ascii = std::all_of(options.name.begin(), options.name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    current_.flags = static_cast<uint16_t>(kFlagDataDescriptor | (current_.aes ? kFlagEncrypted : 0) |
                                           (ascii ? 0 : kFlagUtf8));
    current_.method = current_.aes ? kMethodAes : kMethodDeflate;
    if (options.timestamped) current_.time = toDosDateTime(options.modifiedNs);
    current_.externalAttributes = options.externalAttributes;
    current_.offset = offset_;
    current_.crc = 0;

    std::string header;
    header.reserve(kLocalHeaderSize + options.name.size() + kAesExtraSize);
    put32(header, kLocalHeaderSignature);
    put16(header, kVersionDefault);
    put16(header, current_.flags);
    put16(header, current_.method);
    put16(header, current_.time.time);
    put16(header, current_.time.date);
    put32(header, 0);  // CRC and sizes follow the data
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<uint16_t>(options.name.size()));
    put16(header, current_.aes ? static_cast<uint16_t>(kAesExtraSize) : 0);
    header += options.name;
    if (current_.aes) {
      header += aesExtraField();
      header += job.encryptor->header();
    }
    emit(header);
    current_.compressed = current_.aes ? job.encryptor->header().size() : 0;
    truncated_ = false;
  }

  void writeBlock(Job& job, Block& block) {
    if (block.readFailed) {
      truncated_ = true;
      return;
    }
    if (job.encryptor) job.encryptor->encrypt(block.data);
    emit(block.data);
    current_.compressed += block.data.size();
    current_.crc = static_cast<uint32_t>(crc32_combine(current_.crc, block.crc, static_cast<z_off_t>(block.inputSize)));
    current_.uncompressed += block.inputSize;
  }

  void endEntry(Job& job) {
    if (truncated_) {
      // The blocks so far end on a sync flush; a final empty block closes the stream at what was read.
      std::string end(kFinalEmptyBlock);
      if (job.encryptor) job.encryptor->encrypt(end);
      emit(end);
      current_.compressed += end.size();
    }
    if (job.encryptor) {
      std::string code = job.encryptor->authCode();
      emit(code);
      current_.compressed += code.size();
    }
    uint32_t crc = current_.aes ? 0 : current_.crc;
    current_.crc = crc;
    std::string descriptor;
    put32(descriptor, kDataDescriptorSignature);
    put32(descriptor, crc);
    if (current_.compressed >= kMax32 || current_.uncompressed >= kMax32) {
      put64(descriptor, current_.compressed);
      put64(descriptor, current_.uncompressed);
    } else {
      put32(descriptor, static_cast<uint32_t>(current_.compressed));
      put32(descriptor, static_cast<uint32_t>(current_.uncompressed));
    }
    emit(descriptor);
    central_.push_back(std::move(current_));
  }

  void writeCentralDirectory() {
    uint64_t start = offset_;
    std::string record;
    for (const CentralRecord& entry : central_) {
      record.clear();
      std::string extra;
      bool bigUncompressed = entry.uncompressed >= kMax32;
      bool bigCompressed = entry.compressed >= kMax32;
      bool bigOffset = entry.offset >= kMax32;
      bool zip64 = bigUncompressed || bigCompressed || bigOffset;
      if (zip64) {
        put16(extra, kZip64ExtraId);
        put16(extra, static_cast<uint16_t>(8 * (bigUncompressed + bigCompressed + bigOffset)));
        if (bigUncompressed) put64(extra, entry.uncompressed);
        if (bigCompressed) put64(extra, entry.compressed);
        if (bigOffset) put64(extra, entry.offset);
      }
      if (entry.aes) extra += aesExtraField();
      put32(record, kCentralHeaderSignature);
      put16(record, entry.versionMadeBy);
      put16(record, zip64 ? kVersionZip64 : kVersionDefault);
      put16(record, entry.flags);
      put16(record, entry.method);
      put16(record, entry.time.time);
      put16(record, entry.time.date);
      put32(record, entry.crc);
      put32(record, static_cast<uint32_t>(bigCompressed ? kMax32 : entry.compressed));
      put32(record, static_cast<uint32_t>(bigUncompressed ? kMax32 : entry.uncompressed));
      put16(record, static_cast<uint16_t>(entry.name.size()));
      put16(record, static_cast<uint16_t>(extra.size()));
      put16(record, 0);  // comment
      put16(record, 0);  // disk
      put16(record, 0);  // internal attributes
      put32(record, entry.externalAttributes);
      put32(record, static_cast<uint32_t>(bigOffset ? kMax32 : entry.offset));
      record += entry.name;
      record += extra;
      emit(record);
      if (error_) return;
    }
    uint64_t size = offset_ - start;
    uint64_t count = central_.size();
    bool zip64 = count >= kMax16 || size >= kMax32 || start >= kMax32;
    std::string end;
    if (zip64) {
      uint64_t recordOffset = offset_;
      put32(end, kZip64EndSignature);
      put64(end, kZip64EndSize - 12);
      put16(end, kVersionZip64);
      put16(end, kVersionZip64);
      put32(end, 0);
      put32(end, 0);
      put64(end, count);
      put64(end, count);
      put64(end, size);
      put64(end, start);
      put32(end, kZip64LocatorSignature);
      put32(end, 0);
      put64(end, recordOffset);
      put32(end, 1);
    }
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint16_t>(std::min(count, kMax16)));
    put16(end, static_cast<uint16_t>(std::min(count, kMax16)));
    put32(end, static_cast<uint32_t>(std::min(size, kMax32)));
    put32(end, static_cast<uint32_t>(std::min(start, kMax32)));
    put16(end, 0);  // comment
    emit(end);
  }

  // ---- output, on the writer thread (or on finish's, once the writer is gone) ----

  void emit(std::string_view data) {
    if (outputFailed_) return;
    offset_ += data.size();
    if (buffer_.size() + data.size() <= kOutputBuffer) {
      buffer_.append(data);
      return;
    }
    flushOutput();
    if (data.size() >= kOutputBuffer / 4) {
      writeOut(data);
    } else {
      buffer_.append(data);
    }
  }

  void flushOutput() {
    if (buffer_.empty() || outputFailed_) return;
    writeOut(buffer_);
    buffer_.clear();
  }

  void writeOut(std::string_view data) {
    if (auto failed = out_->write(data)) {
      outputFailed_ = true;
      failFromWriter(Error::wrap("ошибка записи архива: %w", *failed));
    }
  }

  std::unique_ptr<platform::WriteFile> out_;
  const size_t workers_;

  std::mutex mutex_;
  std::condition_variable workCv_;    // workers: a block may be claimed
  std::condition_variable writerCv_;  // the writer: the head entry has something to write
  std::condition_variable spaceCv_;   // callers: room in the window, or their entry is written
  std::deque<std::shared_ptr<Job>> jobs_;
  size_t reserved_ = 0;
  Status error_;
  bool stopping_ = false;
  bool finished_ = false;
  bool entryStarted_ = false;  // the head entry's local header is out (or it is being dropped)
  bool dropping_ = false;      // the head entry is left out

  // The writer thread's own.
  CentralRecord current_;
  bool truncated_ = false;
  std::vector<CentralRecord> central_;
  uint64_t offset_ = 0;
  std::string buffer_;
  bool outputFailed_ = false;

  std::thread writer_;
  std::vector<std::thread> threads_;
};

ZipWriter::ZipWriter(std::unique_ptr<platform::WriteFile> out, int workers)
    : impl_(std::make_unique<Impl>(std::move(out), workers)) {}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::addBytes(const EntryOptions& options, std::string_view data) {
  return impl_->add(options, nullptr, data, true);
}

Status ZipWriter::addFile(const EntryOptions& options, std::unique_ptr<platform::ReadFile> source) {
  if (!source) return std::nullopt;
  return impl_->add(options, std::move(source), {}, false);
}

Status ZipWriter::finish() { return impl_->finish(); }

}  // namespace ferrywise::backup::zip
