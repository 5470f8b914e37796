#include "migrator/migrator.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win_path.h"

namespace ferrywise::migrator {

int workerCount(int requested, int logicalProcessors) {
  int count = requested > 0 ? requested : 2 * logicalProcessors;
  return std::max(count, kMinWorkers);
}

Error cancelledError() { return Error("операция отменена пользователем", ErrorKind::Cancelled); }

Migrator::Migrator(std::shared_ptr<const platform::FileStore> store, int logicalProcessors, std::string workingDirectory)
    : store_(std::move(store)), logicalProcessors_(logicalProcessors), workingDirectory_(std::move(workingDirectory)) {}

Migrator::Migrator(const platform::Platform& platform)
    : Migrator(platform.store, platform.environment ? platform.environment->logicalProcessors() : 1,
               platform.environment ? platform.environment->workingDirectory() : std::string()) {}

void Migrator::Cancel() { Cancelled.store(1); }

bool Migrator::IsCancelled() const { return Cancelled.load() == 1; }

std::string Migrator::prepare(const std::string& path) const { return platform::prepareWinPath(path, workingDirectory_); }

Status Migrator::CopyBatchParallel(const std::vector<CopyTask>& tasks, int workers, const ProgressCallback& progress) {
  if (tasks.empty()) return std::nullopt;
  int count = workerCount(workers, logicalProcessors_);

  // The list itself is the queue: filled and closed before any worker starts, so taking a task is one
  // atomic increment.
  std::atomic<size_t> next{0};
  std::once_flag firstErrorOnce;
  std::optional<Error> firstError;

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
      if (auto failed = CopyFile(task.Src, task.Dst, forward)) {
        std::call_once(firstErrorOnce, [&] { firstError = std::move(*failed); });
      }
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();

  if (IsCancelled()) return cancelledError();
  return firstError;
}

Status Migrator::CopyFile(const std::string& src, const std::string& dst, const ProgressCallback& progress) {
  if (IsCancelled()) return cancelledError();

  std::string source = prepare(src);
  std::string target = prepare(dst);
  if (platform::samePath(source, target)) return std::nullopt;

  auto opened = store_->openRead(source);
  if (!opened) return Error::wrap("ошибка открытия исходного файла %s: %w", {src}, opened.error());
  platform::ReadFile& in = **opened;

  auto info = in.info();
  if (!info) return Error::wrap("ошибка получения информации о файле %s: %w", {src}, info.error());

  // A second path to the source (a hard link, another spelling) must not be truncated under it.
  if (auto existing = store_->identity(target); existing && *existing == info->identity) return std::nullopt;

  if (auto failed = store_->createDirectories(platform::parentPath(target))) {
    return Error::wrap("ошибка создания каталога назначения: %w", *failed);
  }

  if (info->size == 0) {
    auto created = store_->createOrTruncate(target, 0666);
    if (!created) return Error::wrap("ошибка создания целевого файла %s: %w", {dst}, created.error());
    (void)(*created)->close();
    (void)store_->setTimes(target, info->modifiedNs, info->modifiedNs);
    return std::nullopt;
  }

  auto created = store_->createOrTruncate(target, info->permissions);
  if (!created) return Error::wrap("ошибка создания целевого файла %s: %w", {dst}, created.error());
  platform::WriteFile& out = **created;

  std::vector<char> buffer(kCopyBufferSize);
  while (!IsCancelled()) {
    platform::ChunkCopy step = out.copyFrom(in, buffer);
    if (step.writeError) {
      (void)out.close();
      return Error::wrap("ошибка записи в файл %s: %w", {dst}, *step.writeError);
    }
    if (step.bytes > 0) {
      CopiedBytes.fetch_add(static_cast<int64_t>(step.bytes));
      if (progress) progress(src, CopiedBytes.load(), TotalBytes);
    }
    if (step.endOfFile) {
      (void)out.flush();
      (void)out.close();
      (void)store_->setTimes(target, info->modifiedNs, info->modifiedNs);
      return std::nullopt;
    }
    if (step.readError) {
      (void)out.close();
      return Error::wrap("ошибка чтения из файла %s: %w", {src}, *step.readError);
    }
  }
  // What was written stays: nothing is rolled back after a cancel.
  (void)out.close();
  return cancelledError();
}

}  // namespace ferrywise::migrator
