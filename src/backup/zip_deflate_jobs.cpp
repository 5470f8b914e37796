#include "backup/zip_deflate_jobs.h"

#include <algorithm>
#include <span>

namespace ferrywise::backup::zip {
namespace {

constexpr int kDeflateLevel = 5;

size_t outputReserve(size_t input) { return input + (input >> 9) + 128; }

// Picks the next block to read, earliest entry first; an entry another worker is reading is passed over.
bool claim(JobQueue& queue, std::shared_ptr<Job>& job, Block*& block, size_t& capacity) {
  for (size_t i = 0; i < queue.jobs.size(); ++i) {
    const auto& candidate = queue.jobs[i];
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
    if (queue.reserved + reserve > kMemoryBudget && !(head && candidate->blocks.size() < queue.workers)) {
      // Entries behind would need the same room; they wait for the writer to free it.
      return false;
    }
    candidate->reading = true;
    auto fresh = std::make_unique<Block>();
    fresh->reserved = reserve;
    queue.reserved += reserve;
    block = fresh.get();
    candidate->blocks.push_back(std::move(fresh));
    ++candidate->blocksClaimed;
    job = candidate;
    capacity = size;
    return true;
  }
  return false;
}

bool nothingLeftToRead(const JobQueue& queue) {
  return std::all_of(queue.jobs.begin(), queue.jobs.end(), [](const auto& job) { return job->readDone; });
}

// Exactly buffer.size() bytes of `file` at `offset`.
bool readExactAt(const platform::ReadFile& file, uint64_t offset, std::span<char> buffer) {
  size_t got = 0;
  while (got < buffer.size()) {
    auto read = file.readAt(static_cast<int64_t>(offset + got), buffer.subspan(got));
    if (!read || *read == 0) return false;
    got += *read;
  }
  return true;
}

// Whether the bytes an earlier run wrote for an entry may be copied: they hash as recorded then, and when
// encrypted, `password` opens them: its verification value from their salt matches, and so does the
// authentication code, which a wrong password whose 2-byte value matches by chance does not pass. Gives
// the keys that open them.
bool rawIsSound(const RawEntry& raw, std::string_view password, std::string& buffer,
                std::shared_ptr<const AesEntryKeys>& keys) {
  if (raw.encrypted == password.empty()) return false;
  const size_t headerSize = aesSaltSize(kAesStrength256) + kAesVerifierSize;
  if (raw.encrypted && raw.dataSize < aesOverhead(kAesStrength256)) return false;
  const uint64_t codeStart = raw.encrypted ? raw.dataSize - kAesAuthCodeSize : raw.dataSize;
  std::optional<WinZipAesDecryptor> decryptor;
  std::string code;
  platform::ContentHasher hasher;
  buffer.resize(kBlockSize);
  for (uint64_t done = 0; done < raw.dataSize;) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(buffer.size(), raw.dataSize - done));
    std::span<char> chunk(buffer.data(), take);
    if (!readExactAt(*raw.file, raw.dataOffset + done, chunk)) return false;
    hasher.update(std::string_view(chunk.data(), take));
    if (raw.encrypted) {
      if (done == 0) {  // a block holds the whole header
        std::string_view header(chunk.data(), headerSize);
        auto derived = AesEntryKeys::derive(password, kAesStrength256, header.substr(0, headerSize - kAesVerifierSize));
        if (!derived) return false;
        auto opened = WinZipAesDecryptor::create(*derived, header);
        if (!opened) return false;
        decryptor = std::move(*opened);
        keys = std::make_shared<const AesEntryKeys>(std::move(*derived));
      }
      uint64_t from = std::max<uint64_t>(done, headerSize), to = std::min<uint64_t>(done + take, codeStart);
      if (from < to) decryptor->decrypt(chunk.subspan(static_cast<size_t>(from - done), static_cast<size_t>(to - from)));
      if (done + take > codeStart) {
        uint64_t at = std::max(done, codeStart);
        code.append(chunk.data() + (at - done), static_cast<size_t>(done + take - at));
      }
    }
    done += take;
  }
  if (hasher.digest() != raw.dataHash) return false;
  return !raw.encrypted || decryptor->authenticate(code);
}

// Reads the next `capacity` bytes of the entry; `end` when they are its last. Only the worker that
// claimed the block touches the source meanwhile.
Status fill(Job& job, std::string& input, size_t capacity, bool& end) {
  if (job.raw) {
    input.resize(capacity);
    if (!readExactAt(*job.raw->file, job.raw->dataOffset + job.consumed, input)) {
      return Error(formatText("ошибка чтения прежнего архива: %s", {job.options.name}));
    }
    end = job.consumed + capacity == job.raw->dataSize;
    return std::nullopt;
  }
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

}  // namespace

Deflater::Deflater() {
  ready_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&stream_);
}

bool Deflater::compress(std::string_view input, std::string_view dictionary, bool last, std::string& out) {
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

JobQueue::JobQueue(std::function<bool()> cancelRequested, size_t workers)
    : workers(workers), cancelRequested_(std::move(cancelRequested)) {}

Status JobQueue::result() const {
  if (error) return error;
  if (cancelled) return Error("отменено пользователем", ErrorKind::Cancelled);
  return std::nullopt;
}

void JobQueue::cancel() {
  if (stopped()) return;
  cancelled = true;
  jobs.clear();
  spaceCv.notify_all();
  workCv.notify_all();
  writerCv.notify_all();
}

void JobQueue::fail(Error failure) {
  if (!error) error = std::move(failure);
  jobs.clear();
  spaceCv.notify_all();
  workCv.notify_all();
  writerCv.notify_all();
}

bool prepareBlock(JobQueue& queue, std::unique_lock<std::mutex>& lock, Scratch& scratch) {
  std::shared_ptr<Job> job;
  Block* block = nullptr;
  size_t capacity = 0;
  if (!claim(queue, job, block, capacity)) return false;
  bool first = job->blocksClaimed == 1;
  std::string dictionary = std::move(job->dictionary);
  lock.unlock();

  if (queue.askCancelled()) {
    lock.lock();
    queue.cancel();
    return true;
  }
  if (first && job->raw) {
    // Only this worker touches the job until its first block is read.
    std::shared_ptr<const AesEntryKeys> keys;
    bool sound = rawIsSound(*job->raw, job->options.password, scratch.input, keys);
    std::unique_ptr<platform::ReadFile> closing;
    lock.lock();
    if (sound) {
      job->keys = std::move(keys);
      closing = std::move(job->source);
    } else {
      job->raw.reset();
      job->sizeHint = job->sourceSizeHint;
      capacity = job->sizeHint >= 0 ? static_cast<size_t>(std::min<int64_t>(kBlockSize, job->sizeHint)) : kBlockSize;
      queue.reserved -= block->reserved;
      block->reserved = capacity + outputReserve(capacity);
      queue.reserved += block->reserved;
    }
    lock.unlock();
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
    queue.reserved -= block->reserved;
    block->reserved = 0;
    job->readDone = true;
    closing = std::move(job->source);
    job->bytes.clear();
    queue.workCv.notify_all();
    queue.writerCv.notify_one();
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
  bool copying = job->raw.has_value();
  bool needKey = first && job->encrypted() && !copying;
  std::string password = needKey ? job->options.password : std::string();
  queue.workCv.notify_all();
  lock.unlock();

  closing.reset();
  bool compressed = copying || scratch.deflater.compress(input, dictionary, end, scratch.output);
  uint32_t crc =
      copying ? 0 : static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
  std::optional<WinZipAesEncryptor> encryptor;
  std::shared_ptr<const AesEntryKeys> keys;
  Status keyError;
  if (needKey) {
    auto derived = AesEntryKeys::deriveWithRandomSalt(password, kAesStrength256);
    auto made = derived ? WinZipAesEncryptor::create(*derived) : Result<WinZipAesEncryptor>(derived.error());
    if (made) {
      encryptor = std::move(*made);
      keys = std::make_shared<const AesEntryKeys>(std::move(*derived));
    } else {
      keyError = made.error();
    }
  }
  // Sized to fit; the scratch buffers keep their room for the next block.
  std::string data(copying ? input : scratch.output);

  lock.lock();
  if (!compressed) {
    queue.fail(Error("ошибка записи архива: ошибка сжатия Deflate"));
    return true;
  }
  if (keyError) {
    queue.fail(Error::wrap("ошибка записи архива: %w", *keyError));
    return true;
  }
  queue.reserved -= block->reserved;
  block->data = std::move(data);
  block->reserved = block->data.capacity();
  queue.reserved += block->reserved;
  block->inputSize = copying ? 0 : input.size();  // a copied entry's input is counted at its end
  block->crc = crc;
  if (encryptor) {
    job->encryptor = std::move(encryptor);
    job->keys = std::move(keys);
  }
  block->done = true;
  queue.writerCv.notify_one();
  queue.workCv.notify_all();
  return true;
}

void runWorker(JobQueue& queue) {
  Scratch scratch;
  std::unique_lock lock(queue.mutex);
  if (!scratch.deflater.ready()) {
    queue.fail(Error("ошибка записи архива: не удалось инициализировать сжатие"));
    return;
  }
  while (!queue.stopped()) {
    if (prepareBlock(queue, lock, scratch)) continue;
    if (queue.stopping && nothingLeftToRead(queue)) return;
    queue.workCv.wait(lock);
  }
}

}  // namespace ferrywise::backup::zip
