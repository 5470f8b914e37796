/*
 * Drains the job queue from the front and turns finished blocks into archive bytes. The front job
 * stays queued across several step() calls, with entryStarted_ and dropping_ remembering how far
 * it has got, until retire() pops it. The queue's mutex guards that state and is released around
 * output and encryption, so the stopped state is checked again after each such gap. Offsets, sizes
 * and checksums gathered on the way feed each entry's closing record and, at the end, the
 * directory.
 */
#include "backup/zip_ordered_writer.h"

namespace ferrywise::backup::zip {

bool OrderedWriter::headReady() const {
  // The queue must not be empty. Only the first block counts: if the second is done and the first
  // is not, the head is not ready. With no blocks queued, there is work only once reading is over.
  const Job& job = *queue_.jobs.front();
  if (!job.blocks.empty()) return job.blocks.front()->done;
  return job.readDone;
}

void OrderedWriter::run() {
  std::unique_lock lock(queue_.mutex);
  for (;;) {
    queue_.writerCv.wait(lock, [&] {
      return queue_.stopped() || (!queue_.jobs.empty() && headReady()) || (queue_.stopping && queue_.jobs.empty());
    });
    if (queue_.stopped() || queue_.jobs.empty()) return;
    step(lock);
  }
}

void OrderedWriter::step(std::unique_lock<std::mutex>& lock) {
  // This copy keeps the job alive if the queue is emptied while the lock is released.
  std::shared_ptr<Job> job = queue_.jobs.front();
  if (!entryStarted_) {
    entryStarted_ = true;
    if (job->failure) {
      dropping_ = true;
    } else {
      lock.unlock();
      beginEntry(*job);
      lock.lock();
      if (queue_.stopped()) return;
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
    bool stop = !dropping_ && queue_.askCancelled();
    if (!dropping_ && !stop) writeBlock(*job, *block);
    // The memory is let go before its reservation is given back under the lock; clear() could keep
    // the buffer allocated.
    block->data = std::string();
    lock.lock();
    queue_.reserved -= block->reserved;
    queue_.workCv.notify_all();
    if (stop) queue_.cancel();
    if (queue_.stopped()) return;
  }
  if (!job->readDone || !job->blocks.empty()) return;
  if (dropping_) {
    if (job->failure) queue_.skipped.push_back({job->options.name, *job->failure});
  } else {
    lock.unlock();
    endEntry(*job);
    lock.lock();
    if (queue_.stopped()) return;
  }
  retire(lock);
}

void OrderedWriter::retire(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<Job> job = queue_.jobs.front();
  if (job->waited && !dropping_) {
    // Its caller hears of a write error now, not at finish().
    lock.unlock();
    output_.flush();
    lock.lock();
    if (queue_.stopped()) return;  // fail() or cancel() has emptied the queue and woken the caller
  }
  queue_.jobs.pop_front();
  job->finished = true;
  // Both flags describe the head, so they are reset under the same lock as the pop.
  entryStarted_ = false;
  dropping_ = false;
  queue_.spaceCv.notify_all();
  queue_.workCv.notify_all();
}

void OrderedWriter::beginEntry(Job& job) {
  current_ = WrittenEntry();
  current_.name = job.options.name;
  current_.sourceName = job.options.sourceName;
  current_.headerOffset = output_.offset();
  std::string header = records_.begin(job.options, job.encrypted(), output_.offset());
  // Taken before the encryption header is appended, so dataSize covers that header too: 18 bytes
  // of it, 100 of blocks and a 10-byte code give 128.
  current_.dataOffset = current_.headerOffset + header.size();
  if (job.encrypted()) {
    header += job.encryptor->header();
    records_.addOverhead(job.encryptor->header().size());
  }
  output_.emit(header);
}

void OrderedWriter::writeBlock(Job& job, Block& block) {
  if (job.encryptor) job.encryptor->encrypt(block.data);
  output_.emit(block.data);
  records_.addBlock(block.data.size(), block.crc, block.inputSize);
}

void OrderedWriter::endEntry(Job& job) {
  if (job.encryptor) {
    std::string code = job.encryptor->authCode();
    output_.emit(code);
    records_.addOverhead(code.size());
  }
  current_.dataSize = output_.offset() - current_.dataOffset;
  current_.crc = records_.crc();
  current_.size = records_.size();
  current_.keys = std::move(job.keys);
  output_.emit(records_.end());
  if (written_) written_(current_);
}

void OrderedWriter::writeDirectory() {
  records_.directory(output_.offset(), [&](std::string_view bytes) {
    output_.emit(bytes);
    return !output_.failed();
  });
}

}  // namespace ferrywise::backup::zip
