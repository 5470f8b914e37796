#include "backup/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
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

size_t outputReserve(size_t input) { return input + (input >> 9) + 128; }

Error cancelledError() { return Error("отменено пользователем", ErrorKind::Cancelled); }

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
  bool finished = false;                       // written or left out
  bool waited = false;                         // addBytes waits for it
  Status failure;                              // the source could not be read whole: the entry is left out

  bool fromMemory() const { return inMemory; }
  const std::string& sourceName() const { return options.sourceName.empty() ? options.name : options.sourceName; }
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

// What a thread needs to prepare blocks.
struct Scratch {
  Deflater deflater;
  std::string input;
  std::string output;  // keeps its room from one block to the next
};

}  // namespace

class ZipWriter::Impl {
 public:
  Impl(std::unique_ptr<platform::WriteFile> out, WriterSettings settings)
      : out_(std::move(out)),
        cancelRequested_(std::move(settings.cancelled)),
        workers_(static_cast<size_t>(std::max(1, settings.workers))) {
    if (!out_) {
      error_ = Error("ошибка записи архива: файл не открыт");
      return;
    }
    if (!settings.startThread) {
      settings.startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    }
    startThreads(settings.startThread);
  }

  ~Impl() { (void)finish(); }

  Status add(EntryOptions options, std::unique_ptr<platform::ReadFile> source, std::string_view bytes,
             bool wait) {
    if (options.name.size() > kMax16) {
      std::lock_guard lock(mutex_);
      std::string label = options.sourceName.empty() ? options.name : options.sourceName;
      skipped_.push_back({options.name, Error(formatText("имя записи слишком длинное для архива: %s", {label}))});
      return std::nullopt;
    }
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
    spaceCv_.wait(lock, [&] { return stopped() || finished_ || jobs_.size() < kWindowEntries; });
    if (stopped()) return result();
    if (finished_) return Error("ошибка записи архива: архив уже закрыт");
    jobs_.push_back(job);
    if (onCaller_) {
      pumpOnCaller(lock);
    } else {
      workCv_.notify_all();
    }
    if (wait) spaceCv_.wait(lock, [&] { return stopped() || job->finished; });
    if (!wait && !onCaller_) return std::nullopt;
    return result();
  }

  Status finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return result();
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

    // The threads are gone: what follows runs alone. A cancel that came after the last block was written
    // still ends the archive as cancelled.
    if (!stopped() && askCancelled()) cancelled_ = true;
    if (!error_) writeCentralDirectory();
    if (!error_) flushOutput();
    if (!error_) {
      if (auto failed = out_->flush()) error_ = std::move(failed);
    }
    if (auto failed = out_->close(); failed && !error_) error_ = std::move(failed);
    jobs_.clear();
    return result();
  }

  std::vector<SkippedItem> skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
  }

 private:
  // The writer thread, then the workers. A thread the system refuses leaves fewer workers; without the
  // writer or any worker, the caller's thread does all the work.
  void startThreads(const ThreadStarter& start) {
    auto tryStart = [&](void (Impl::*loop)()) {
      try {
        return start([this, loop] { (this->*loop)(); });
      } catch (const std::system_error&) {
        return std::thread();
      }
    };
    writer_ = tryStart(&Impl::writerLoop);
    if (writer_.joinable()) {
      threads_.reserve(workers_);
      for (size_t i = 0; i < workers_; ++i) {
        std::thread worker = tryStart(&Impl::workerLoop);
        if (!worker.joinable()) break;
        threads_.push_back(std::move(worker));
      }
      if (threads_.empty()) {
        // A writer with nobody to prepare its entries would wait for ever.
        {
          std::lock_guard lock(mutex_);
          stopping_ = true;
        }
        writerCv_.notify_all();
        writer_.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
      }
    }
    std::lock_guard lock(mutex_);
    onCaller_ = threads_.empty();
    workers_ = std::max<size_t>(1, threads_.size());
  }

  bool stopped() const { return error_.has_value() || cancelled_; }

  Status result() const {
    if (error_) return error_;
    if (cancelled_) return cancelledError();
    return std::nullopt;
  }

  // Asked without the lock: the predicate is the caller's and may take its own.
  bool askCancelled() const { return cancelRequested_ && cancelRequested_(); }

  // Ends the archive at the last complete entry: the one being written is left out of the central
  // directory and those waiting are dropped.
  void cancel() {
    if (stopped()) return;
    cancelled_ = true;
    jobs_.clear();
    spaceCv_.notify_all();
    workCv_.notify_all();
    writerCv_.notify_all();
  }

  // With no threads of its own the writer works on the caller's thread, a block at a time.
  void pumpOnCaller(std::unique_lock<std::mutex>& lock) {
    if (!callerScratch_) callerScratch_ = std::make_unique<Scratch>();
    if (!callerScratch_->deflater.ready()) {
      fail(Error("ошибка записи архива: не удалось инициализировать сжатие"));
      return;
    }
    while (!stopped() && !jobs_.empty()) {
      if (headReady()) {
        writeStep(lock);
      } else if (!workStep(lock, *callerScratch_)) {
        break;  // not reached: the head entry can always take a block
      }
    }
  }

  // ---- workers: read and compress blocks ----

  // Picks the next block to read, earliest entry first; an entry another worker is reading is passed over.
  bool claim(std::shared_ptr<Job>& job, Block*& block, size_t& capacity) {
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const auto& candidate = jobs_[i];
      if (candidate->readDone || candidate->reading) continue;
      size_t size = kBlockSize;
      if (candidate->fromMemory()) {
        size = std::min(kBlockSize, candidate->bytes.size() - static_cast<size_t>(candidate->consumed));
      } else if (candidate->sizeHint >= 0) {
        // A source of known size is read to that size and no further.
        size = static_cast<size_t>(
            std::min<uint64_t>(kBlockSize, static_cast<uint64_t>(candidate->sizeHint) - candidate->consumed));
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

  // Reads the next `capacity` bytes of the entry; `end` when they are its last. Only the worker that
  // claimed the block touches the source meanwhile.
  static Status fill(Job& job, std::string& input, size_t capacity, bool& end) {
    if (job.fromMemory()) {
      size_t offset = static_cast<size_t>(job.consumed);
      input.assign(job.bytes, offset, capacity);
      end = offset + input.size() == job.bytes.size();
      return std::nullopt;
    }
    input.resize(capacity);
    size_t got = 0;
    while (got < capacity) {
      auto read = job.source->read(std::span<char>(input.data() + got, capacity - got));
      if (!read) return Error::wrap("ошибка чтения из файла %s: %w", {job.sourceName()}, read.error());
      if (*read == 0) break;
      got += *read;
    }
    input.resize(got);
    if (job.sizeHint < 0) {
      end = got < capacity;
      return std::nullopt;
    }
    // The source ended before the size it had when it was added: it shrank, and what was read is no copy
    // of it at any one moment.
    if (got < capacity) return Error(formatText("файл изменился во время чтения: %s", {job.sourceName()}));
    end = job.consumed + got == static_cast<uint64_t>(job.sizeHint);
    return std::nullopt;
  }

  void workerLoop() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    if (!scratch.deflater.ready()) {
      fail(Error("ошибка записи архива: не удалось инициализировать сжатие"));
      return;
    }
    while (!stopped()) {
      if (workStep(lock, scratch)) continue;
      if (stopping_ && nothingLeftToRead()) return;
      workCv_.wait(lock);
    }
  }

  // Claims the next block, reads and compresses it; false when there is none to claim now. Called and
  // returns with the lock held.
  bool workStep(std::unique_lock<std::mutex>& lock, Scratch& scratch) {
    std::shared_ptr<Job> job;
    Block* block = nullptr;
    size_t capacity = 0;
    if (!claim(job, block, capacity)) return false;
    bool first = job->blocksClaimed == 1;
    std::string dictionary = std::move(job->dictionary);
    lock.unlock();

    if (askCancelled()) {
      lock.lock();
      cancel();
      return true;
    }
    std::string& input = scratch.input;
    bool end = false;
    Status readError = fill(*job, input, capacity, end);
    std::unique_ptr<platform::ReadFile> closing;

    lock.lock();
    job->reading = false;
    if (readError) {
      // The block holds nothing; the writer leaves the entry out once it reaches it.
      job->failure = std::move(readError);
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
      return true;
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
    bool compressed = scratch.deflater.compress(input, dictionary, end, scratch.output);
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
    std::string data(scratch.output);  // sized to fit; the scratch output keeps its room for the next block

    lock.lock();
    if (!compressed) {
      fail(Error("ошибка записи архива: ошибка сжатия Deflate"));
      return true;
    }
    if (keyError) {
      fail(Error::wrap("ошибка записи архива: %w", *keyError));
      return true;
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
    return true;
  }

  // ---- the writer: entries in order ----

  bool headReady() const {
    const Job& job = *jobs_.front();
    if (!job.blocks.empty()) return job.blocks.front()->done;
    return job.readDone;
  }

  void writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      writerCv_.wait(lock, [&] { return stopped() || (!jobs_.empty() && headReady()) || (stopping_ && jobs_.empty()); });
      if (stopped() || jobs_.empty()) return;
      writeStep(lock);
    }
  }

  // Writes what the head entry has ready: its local header when it begins, its blocks in order, its end
  // once read whole. Called with the head ready and the lock held; returns with it held.
  void writeStep(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Job> job = jobs_.front();
    if (!entryStarted_) {
      entryStarted_ = true;
      if (job->failure) {
        dropping_ = true;
      } else {
        lock.unlock();
        beginEntry(*job);
        lock.lock();
        if (stopped()) return;
      }
    }
    for (;;) {
      // A source that fails after its entry began leaves the bytes written so far unreferenced. Its blocks
      // are let go as they complete: workers may still be compressing some.
      if (job->failure) dropping_ = true;
      if (job->blocks.empty() || !job->blocks.front()->done) break;
      std::unique_ptr<Block> block = std::move(job->blocks.front());
      job->blocks.pop_front();
      lock.unlock();
      bool stop = !dropping_ && askCancelled();
      if (!dropping_ && !stop) writeBlock(*job, *block);
      block->data = std::string();
      lock.lock();
      reserved_ -= block->reserved;
      workCv_.notify_all();
      if (stop) cancel();
      if (stopped()) return;
    }
    if (!job->readDone || !job->blocks.empty()) return;
    if (dropping_) {
      if (job->failure) skipped_.push_back({job->options.name, *job->failure});
    } else {
      lock.unlock();
      endEntry(*job);
      lock.lock();
      if (stopped()) return;
    }
    retire(lock);
  }

  void retire(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Job> job = jobs_.front();
    if (job->waited && !dropping_) {
      // Its caller hears of a write error now, not at finish().
      lock.unlock();
      flushOutput();
      lock.lock();
      if (stopped()) return;  // fail() or cancel() has emptied the queue and woken the caller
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
  }

  void writeBlock(Job& job, Block& block) {
    if (job.encryptor) job.encryptor->encrypt(block.data);
    emit(block.data);
    current_.compressed += block.data.size();
    current_.crc = static_cast<uint32_t>(crc32_combine(current_.crc, block.crc, static_cast<z_off_t>(block.inputSize)));
    current_.uncompressed += block.inputSize;
  }

  void endEntry(Job& job) {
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
  const std::function<bool()> cancelRequested_;

  mutable std::mutex mutex_;
  std::condition_variable workCv_;    // workers: a block may be claimed
  std::condition_variable writerCv_;  // the writer: the head entry has something to write
  std::condition_variable spaceCv_;   // callers: room in the window, or their entry is written
  size_t workers_;                    // threads preparing blocks (at least 1: the caller's own)
  std::deque<std::shared_ptr<Job>> jobs_;
  size_t reserved_ = 0;
  Status error_;
  bool cancelled_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  bool onCaller_ = false;      // no threads: add() does the work
  bool entryStarted_ = false;  // the head entry's local header is out (or it is being dropped)
  bool dropping_ = false;      // the head entry is left out
  std::vector<SkippedItem> skipped_;
  std::unique_ptr<Scratch> callerScratch_;

  // The writer's own (the writer thread's, or the caller's when there is none).
  CentralRecord current_;
  std::vector<CentralRecord> central_;
  uint64_t offset_ = 0;
  std::string buffer_;
  bool outputFailed_ = false;

  std::thread writer_;
  std::vector<std::thread> threads_;
};

ZipWriter::ZipWriter(std::unique_ptr<platform::WriteFile> out, int workers)
    : ZipWriter(std::move(out), WriterSettings{workers, nullptr, nullptr}) {}

ZipWriter::ZipWriter(std::unique_ptr<platform::WriteFile> out, WriterSettings settings)
    : impl_(std::make_unique<Impl>(std::move(out), std::move(settings))) {}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::addBytes(const EntryOptions& options, std::string_view data) {
  return impl_->add(options, nullptr, data, true);
}

Status ZipWriter::addFile(const EntryOptions& options, std::unique_ptr<platform::ReadFile> source) {
  if (!source) return std::nullopt;
  return impl_->add(options, std::move(source), {}, false);
}

Status ZipWriter::finish() { return impl_->finish(); }

std::vector<SkippedItem> ZipWriter::skipped() const { return impl_->skipped(); }

}  // namespace ferrywise::backup::zip
