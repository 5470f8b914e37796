/*
 * Compresses ZIP entries on several worker threads, each entry cut into blocks that are deflated
 * independently. A worker claims the next block under the queue's mutex, reads it unlocked, and
 * releases the entry so that another worker can read on while it compresses. Blocks of one entry
 * are read strictly in order but may be finished in any order; their place in the job's list keeps
 * the sequence for the writer. Memory is bounded by reservations counted in the queue. A failed
 * read affects one entry, while a compression or key failure stops the whole queue.
 */
#include "backup/zip_deflate_jobs.h"

#include <algorithm>
#include <span>

namespace ferrywise::backup::zip {
namespace {

constexpr int kDeflateLevel = 5;

// Room for data that does not compress: 65536 bytes of input get 65536 + 128 + 128. It need not be
// a strict bound, since compress() grows the buffer when it fills up.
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
    // Input and worst expected output are reserved together; prepareBlock replaces this with the
    // real size once the block is compressed.
    size_t reserve = size + outputReserve(size);
    bool head = i == 0;
    // The first entry may exceed the budget, up to one block per worker. The writer needs its
    // blocks before any others, so holding it back could leave everyone waiting for room that
    // nobody frees.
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

// Reads the next `capacity` bytes of the entry; `end` when they are its last. Only the worker that
// claimed the block touches the source meanwhile.
Status fill(Job& job, std::string& input, size_t capacity, bool& end) {
  if (job.fromMemory()) {
    size_t offset = static_cast<size_t>(job.consumed);
    input.assign(job.bytes, offset, capacity);
    end = offset + input.size() == job.bytes.size();
    return std::nullopt;
  }
  input.resize(capacity);
  size_t got = 0;
  // A read may return less than asked for; only 0 means the end of the source.
  while (got < capacity) {
    auto read = job.source->read(std::span<char>(input.data() + got, capacity - got));
    if (!read) return Error::wrap("ошибка чтения из файла %s: %w", {job.sourceName()}, read.error());
    if (*read == 0) break;
    got += *read;
  }
  input.resize(got);
  if (job.sizeHint < 0) {
    // With an unknown size only a short read shows the end. A source that ends exactly on a block
    // boundary therefore yields one more, empty block with `end` set.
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
  // Negative window bits select raw deflate, without the zlib header and checksum, as ZIP stores
  // it.
  ready_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&stream_);
}

// `dictionary` is the input just before this block, so matches can reach back across the boundary
// although the blocks are compressed separately. A sync flush ends every block but the last on a
// byte boundary, so the outputs can simply be joined into one stream.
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
    // A flush is complete only when deflate leaves output space unused; a full buffer may hide
    // pending bytes, so it is doubled and deflate called again. That extra call may report
    // Z_BUF_ERROR, which is harmless, hence only Z_STREAM_ERROR fails.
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
  // Workers in the middle of a block hold their own shared_ptr to the job, so clearing the list
  // does not pull it from under them.
  jobs.clear();
  spaceCv.notify_all();
  workCv.notify_all();
  writerCv.notify_all();
}

void JobQueue::fail(Error failure) {
  // The first failure is kept, and result() reports it ahead of a cancellation.
  if (!error) error = std::move(failure);
  jobs.clear();
  spaceCv.notify_all();
  workCv.notify_all();
  writerCv.notify_all();
}

// Called with `lock` held and returns with it held, though it is released in between. False means
// that nothing could be claimed; true means that the queue should be looked at again, even after a
// failure.
bool prepareBlock(JobQueue& queue, std::unique_lock<std::mutex>& lock, Scratch& scratch) {
  std::shared_ptr<Job> job;
  Block* block = nullptr;
  size_t capacity = 0;
  if (!claim(queue, job, block, capacity)) return false;
  bool first = job->blocksClaimed == 1;
  // Taken while this worker has the entry claimed; the tail of this block replaces it below,
  // before the next one can be claimed.
  std::string dictionary = std::move(job->dictionary);
  lock.unlock();

  if (queue.askCancelled()) {
    lock.lock();
    queue.cancel();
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
    queue.reserved -= block->reserved;
    block->reserved = 0;
    job->readDone = true;
    closing = std::move(job->source);
    job->bytes.clear();
    queue.workCv.notify_all();
    queue.writerCv.notify_one();
    // The file is closed without the mutex, so a slow close does not hold up the other workers.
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
  // The entry is free again: another worker can read its next block while this one compresses.
  queue.workCv.notify_all();
  lock.unlock();

  closing.reset();
  bool compressed = scratch.deflater.compress(input, dictionary, end, scratch.output);
  uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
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
  std::string data(scratch.output);  // sized to fit; the scratch output keeps its room for the next block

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
  block->inputSize = input.size();
  block->crc = crc;
  // Stored before the block is marked done, under the same lock, so the writer finds the encryptor
  // as soon as it sees the first block finished.
  if (encryptor) {
    job->encryptor = std::move(encryptor);
    job->keys = std::move(keys);
  }
  block->done = true;
  queue.writerCv.notify_one();
  // The reservation has usually shrunk, so a worker turned away by the budget may now succeed.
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
    // Every wake-up goes back through all the checks above, so spurious ones do no harm.
    queue.workCv.wait(lock);
  }
}

}  // namespace ferrywise::backup::zip
