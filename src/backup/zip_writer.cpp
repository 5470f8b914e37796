#include "backup/zip_writer.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/zip_deflate_jobs.h"
#include "backup/zip_format.h"
#include "backup/zip_ordered_writer.h"
#include "backup/zip_output.h"

namespace ferrywise::backup::zip {

// Callers add entries to the queue; workers prepare their blocks and the ordered writer puts them out.
class ZipWriter::Impl {
 public:
  Impl(std::unique_ptr<platform::WriteFile> out, WriterSettings settings)
      : queue_(std::move(settings.cancelled), static_cast<size_t>(std::max(1, settings.workers))),
        output_(std::move(out),
                [this](Error error) {
                  std::lock_guard lock(queue_.mutex);
                  queue_.fail(std::move(error));
                }),
        writer_(queue_, output_, std::move(settings.written)) {
    if (!output_.isOpen()) {
      queue_.error = Error("ошибка записи архива: файл не открыт");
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
      std::lock_guard lock(queue_.mutex);
      std::string label = options.sourceName.empty() ? options.name : options.sourceName;
      queue_.skipped.push_back(
          {options.name, Error(formatText("имя записи слишком длинное для архива: %s", {label}))});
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

    std::unique_lock lock(queue_.mutex);
    queue_.spaceCv.wait(lock,
                        [&] { return queue_.stopped() || finished_ || queue_.jobs.size() < kWindowEntries; });
    if (queue_.stopped()) return queue_.result();
    if (finished_) return Error("ошибка записи архива: архив уже закрыт");
    queue_.jobs.push_back(job);
    if (onCaller_) {
      pumpOnCaller(lock);
    } else {
      queue_.workCv.notify_all();
    }
    if (wait) queue_.spaceCv.wait(lock, [&] { return queue_.stopped() || job->finished; });
    if (!wait && !onCaller_) return std::nullopt;
    return queue_.result();
  }

  Status finish() {
    {
      std::lock_guard lock(queue_.mutex);
      if (finished_) return queue_.result();
      finished_ = true;
      queue_.stopping = true;
    }
    queue_.workCv.notify_all();
    queue_.writerCv.notify_all();
    queue_.spaceCv.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (!output_.isOpen()) return queue_.error;

    // The threads are gone: what follows runs alone. A cancel that came after the last block was written
    // still ends the archive as cancelled.
    Status& error = queue_.error;
    if (!queue_.stopped() && queue_.askCancelled()) queue_.cancelled = true;
    if (!error) writer_.writeDirectory();
    if (!error) output_.flush();
    if (!error) {
      if (auto failed = output_.flushFile()) error = std::move(failed);
    }
    if (auto failed = output_.closeFile(); failed && !error) error = std::move(failed);
    queue_.jobs.clear();
    return queue_.result();
  }

  std::vector<SkippedItem> skipped() const {
    std::lock_guard lock(queue_.mutex);
    return queue_.skipped;
  }

 private:
  // The writer thread, then the workers. A thread the system refuses leaves fewer workers; without the
  // writer or any worker, the caller's thread does all the work.
  void startThreads(const ThreadStarter& start) {
    auto tryStart = [&](std::function<void()> body) {
      try {
        return start(std::move(body));
      } catch (const std::system_error&) {
        return std::thread();
      }
    };
    writerThread_ = tryStart([this] { writer_.run(); });
    if (writerThread_.joinable()) {
      threads_.reserve(queue_.workers);
      for (size_t i = 0; i < queue_.workers; ++i) {
        std::thread worker = tryStart([this] { runWorker(queue_); });
        if (!worker.joinable()) break;
        threads_.push_back(std::move(worker));
      }
      if (threads_.empty()) {
        // A writer with nobody to prepare its entries would wait for ever.
        {
          std::lock_guard lock(queue_.mutex);
          queue_.stopping = true;
        }
        queue_.writerCv.notify_all();
        writerThread_.join();
        std::lock_guard lock(queue_.mutex);
        queue_.stopping = false;
      }
    }
    std::lock_guard lock(queue_.mutex);
    onCaller_ = threads_.empty();
    queue_.workers = std::max<size_t>(1, threads_.size());
  }

  // With no threads of its own the writer works on the caller's thread, a block at a time.
  void pumpOnCaller(std::unique_lock<std::mutex>& lock) {
    if (!callerScratch_) callerScratch_ = std::make_unique<Scratch>();
    if (!callerScratch_->deflater.ready()) {
      queue_.fail(Error("ошибка записи архива: не удалось инициализировать сжатие"));
      return;
    }
    while (!queue_.stopped() && !queue_.jobs.empty()) {
      if (writer_.headReady()) {
        writer_.step(lock);
      } else if (!prepareBlock(queue_, lock, *callerScratch_)) {
        break;  // not reached: the head entry can always take a block
      }
    }
  }

  JobQueue queue_;
  ArchiveOutput output_;  // the writer's own (the writer thread's, or the caller's when there is none)
  OrderedWriter writer_;
  bool finished_ = false;  // under the queue's lock
  bool onCaller_ = false;  // no threads: add() does the work
  std::unique_ptr<Scratch> callerScratch_;

  std::thread writerThread_;
  std::vector<std::thread> threads_;
};

ZipWriter::ZipWriter(std::unique_ptr<platform::WriteFile> out, int workers)
    : ZipWriter(std::move(out), WriterSettings{workers, nullptr, nullptr, nullptr}) {}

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
