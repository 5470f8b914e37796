#include "migrator/migrator.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <thread>

#include "platform/win_path.h"

namespace ferrywise::migrator {

Error cancelledError() { return Error("операция отменена пользователем", ErrorKind::Cancelled); }

Migrator::Migrator(std::shared_ptr<const platform::FileStore> store, int logicalProcessors, std::string workingDirectory)
    : store_(std::move(store)), logicalProcessors_(logicalProcessors), workingDirectory_(std::move(workingDirectory)) {}

Migrator::Migrator(const platform::Platform& platform)
    : Migrator(platform.store, platform.environment ? platform.environment->logicalProcessors() : 1,
               platform.environment ? platform.environment->workingDirectory() : std::string()) {}

void Migrator::Cancel() { Cancelled.store(1); }

bool Migrator::IsCancelled() const { return Cancelled.load() == 1; }

std::string Migrator::prepare(const std::string& path) const { return platform::prepareWinPath(path, workingDirectory_); }

// Complete copies waiting to be put in place. Their data goes to the disk as one flush per file system, far
// cheaper than a flush per file, and only then is each renamed over its target.
class Migrator::PendingTargets {
 public:
  using Sink = std::function<void(const std::string& src, Error error)>;

  PendingTargets(const platform::FileStore& store, Sink sink) : store_(store), sink_(std::move(sink)) {}

  // Takes a complete copy; the worker whose copy fills the batch puts the whole batch in place.
  void add(platform::ReplacingFile file, std::string src, std::string dst, int64_t bytes) {
    std::vector<Item> full;
    {
      std::lock_guard lock(mutex_);
      items_.push_back({std::move(file), std::move(src), std::move(dst)});
      bytes_ += bytes;
      if (items_.size() >= kFlushBatchFiles || bytes_ >= kFlushBatchBytes) {
        full.swap(items_);
        bytes_ = 0;
      }
    }
    if (!full.empty()) place(std::move(full));
  }

  // Puts the rest in place and flushes the renames themselves; what this flush reports is the batch's.
  Status finish() {
    std::vector<Item> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(items_);
    }
    place(std::move(rest));
    std::lock_guard lock(mutex_);
    if (placed_.empty()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& [folder, path] : placed_) paths.push_back(path);
    if (auto failed = store_.flushVolumesOf(paths)) {
      return Error::wrap("ошибка сброса данных на диск: %w", *failed);
    }
    return std::nullopt;
  }

 private:
  struct Item {
    platform::ReplacingFile file;
    std::string src;
    std::string dst;
  };

  void place(std::vector<Item> batch) {
    if (batch.empty()) return;
    std::vector<std::string> targets;
    targets.reserve(batch.size());
    for (const auto& item : batch) targets.push_back(item.file.target());
    if (auto failed = store_.flushVolumesOf(targets)) {
      for (auto& item : batch) {
        item.file.abandon();
        sink_(item.src, Error::wrap("ошибка сброса данных на диск %s: %w", {item.dst}, *failed));
      }
      return;
    }
    for (auto& item : batch) {
      if (auto failed = item.file.commit()) {
        sink_(item.src, Error::wrap("ошибка создания целевого файла %s: %w", {item.dst}, *failed));
      }
    }
    // One path per folder names its file system for the last flush, which makes the renames durable.
    std::lock_guard lock(mutex_);
    for (const auto& target : targets) placed_.emplace(platform::directoryPart(target), target);
  }

  const platform::FileStore& store_;
  Sink sink_;
  std::mutex mutex_;
  std::vector<Item> items_;
  int64_t bytes_ = 0;
  std::map<std::string, std::string> placed_;  // folder renames went into -> one file put there
};

Status Migrator::CopyBatchParallel(const std::vector<CopyTask>& tasks, int workers, const ProgressCallback& progress,
                                   std::vector<SkippedItem>* failed) {
  if (tasks.empty()) return std::nullopt;
  int count = platform::workerCount(workers, logicalProcessors_);

  std::mutex failuresMutex;
  std::optional<Error> firstError;
  auto fail = [&](const std::string& src, Error error) {
    std::lock_guard lock(failuresMutex);
    if (!firstError) firstError = error;
    if (failed) failed->push_back({src, std::move(error)});
  };
  PendingTargets pending(*store_, fail);

  // The list itself is the queue: filled and closed before any worker starts, so taking a task is one
  // atomic increment.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
      if (IsCancelled()) return;
      const CopyTask& task = tasks[i];
      ProgressCallback forward;
      if (progress) {
        forward = [&progress, &task](const std::string&, int64_t copied, int64_t total) {
          progress(task.RelPath, copied, total);
        };
      }
      auto copied = copyBeside(task.Src, task.Dst, forward, false);
      if (!copied) {
        fail(task.Src, copied.error());
      } else if (copied->file) {
        pending.add(std::move(*copied->file), task.Src, task.Dst, copied->bytes);
      }
    }
  };

  // Fewer threads than asked for, down to this one, still finish the list.
  std::vector<std::thread> threads = platform::startThreads(static_cast<size_t>(count), work, startThread);
  if (threads.empty()) work();
  for (auto& thread : threads) thread.join();

  // Copies completed before a cancel are kept: nothing is rolled back.
  if (auto flushFailed = pending.finish()) {
    std::lock_guard lock(failuresMutex);
    if (!firstError) firstError = std::move(*flushFailed);
  }
  if (IsCancelled()) return cancelledError();
  return firstError;
}

Status Migrator::CopyFile(const std::string& src, const std::string& dst, const ProgressCallback& progress) {
  auto copied = copyBeside(src, dst, progress, true);
  if (!copied) return copied.error();
  if (!copied->file) return std::nullopt;
  if (auto failed = copied->file->commit()) return Error::wrap("ошибка создания целевого файла %s: %w", {dst}, *failed);
  return std::nullopt;
}

Result<Migrator::Copied> Migrator::copyBeside(const std::string& src, const std::string& dst,
                                              const ProgressCallback& progress, bool flushEach) {
  if (IsCancelled()) return cancelledError();

  std::string source = prepare(src);
  std::string target = prepare(dst);
  if (platform::samePath(source, target)) return Copied{};

  auto opened = store_->openRead(source);
  if (!opened) return Error::wrap("ошибка открытия исходного файла %s: %w", {src}, opened.error());
  platform::ReadFile& in = **opened;

  auto info = in.info();
  if (!info) return Error::wrap("ошибка получения информации о файле %s: %w", {src}, info.error());

  // A second path to the source (a hard link, another spelling) must not be replaced under it.
  if (auto existing = store_->identity(target); existing && *existing == info->identity) return Copied{};

  if (auto failed = store_->createDirectories(platform::parentPath(target))) {
    return Error::wrap("ошибка создания каталога назначения: %w", *failed);
  }

  // A read-only source gives a read-only copy; an empty one stays writable.
  auto created = platform::ReplacingFile::create(*store_, target, info->size == 0 ? 0666 : info->permissions);
  if (!created) return Error::wrap("ошибка создания целевого файла %s: %w", {dst}, created.error());
  platform::ReplacingFile& out = *created;

  // Only the size seen at open is copied: a file that grows meanwhile cannot keep the copy going, and one
  // that shrinks gives no torn copy that looks whole.
  int64_t copied = 0;
  if (info->size > 0) {
    std::vector<char> buffer(platform::kCopyBufferSize);
    for (;;) {
      if (copied >= info->size) break;
      if (IsCancelled()) return cancelledError();
      size_t room = static_cast<size_t>(std::min<int64_t>(info->size - copied, static_cast<int64_t>(buffer.size())));
      platform::ChunkCopy step = out.file().copyFrom(in, std::span<char>(buffer.data(), room));
      if (step.writeError) return Error::wrap("ошибка записи в файл %s: %w", {dst}, *step.writeError);
      if (step.bytes > 0) {
        copied += static_cast<int64_t>(step.bytes);
        CopiedBytes.fetch_add(static_cast<int64_t>(step.bytes));
        if (progress) progress(src, CopiedBytes.load(), TotalBytes);
      }
      if (step.readError) return Error::wrap("ошибка чтения из файла %s: %w", {src}, *step.readError);
      if (step.endOfFile) {
        return Error::wrap("ошибка чтения из файла %s: %w", {src},
                           Error("файл стал короче во время чтения", ErrorKind::Other));
      }
    }
  }
  if (auto failed = out.finish(flushEach, info->modifiedNs)) {
    return Error::wrap("ошибка записи в файл %s: %w", {dst}, *failed);
  }
  return Copied{std::move(out), copied};
}

}  // namespace ferrywise::migrator
