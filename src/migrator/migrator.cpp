#include "migrator/migrator.h"

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <map>
#include <thread>

#include "migrator/flush_batch.h"
#include "platform/win_path.h"

namespace ferrywise::migrator {

Error cancelledError() { return Error("операция отменена пользователем", ErrorKind::Cancelled); }

namespace {

Error mismatchError(const std::string& target) {
  return Error(formatText("проверка файла %s: записанное содержимое не совпадает с исходным", {target}),
               ErrorKind::Mismatch);
}

}  // namespace

Migrator::Migrator(std::shared_ptr<const platform::FileStore> store, int logicalProcessors, std::string workingDirectory,
                   std::shared_ptr<const platform::FileSystem> files)
    : store_(std::move(store)),
      files_(std::move(files)),
      logicalProcessors_(logicalProcessors),
      workingDirectory_(std::move(workingDirectory)) {}

Migrator::Migrator(const platform::Platform& platform)
    : Migrator(platform.store, platform.environment ? platform.environment->logicalProcessors() : 1,
               platform.environment ? platform.environment->workingDirectory() : std::string(), platform.files) {}

void Migrator::Cancel() { Cancelled.store(1); }

bool Migrator::IsCancelled() const { return Cancelled.load() == 1; }

std::string Migrator::prepare(const std::string& path) const { return platform::prepareWinPath(path, workingDirectory_); }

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
  // Complete copies go to the disk a batch at a time and only then take their targets' names.
  FlushBatch pending(*store_, Journal, [&fail](const std::string& src, Status failed) {
    if (failed) fail(src, std::move(*failed));
  });

  // The list itself is the queue: filled and closed before any worker starts, so taking a task is one
  // atomic increment.
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<char> buffer(platform::kCopyBufferSize);
    for (size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
      if (IsCancelled()) return;
      const CopyTask& task = tasks[i];
      ProgressCallback forward;
      if (progress) {
        forward = [&progress, &task](const std::string&, int64_t copied, int64_t total) {
          progress(task.RelPath, copied, total);
        };
      }
      auto copied = copyBeside(task.Src, task.Dst, forward, false, buffer);
      if (!copied) {
        fail(task.Src, copied.error());
      } else if (copied->file) {
        // The journal holds the source's time, which the copy was given: a later run compares it with the
        // source and the target alike.
        platform::FileInfo written;
        written.size = copied->done.size;
        written.modifiedNs = copied->done.modifiedNs;
        pending.add(FinishedFile{std::move(*copied->file), task.Src, copied->done.target, copied->done.hash, written});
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
  std::vector<char> buffer(platform::kCopyBufferSize);
  auto copied = copyBeside(src, dst, progress, true, buffer);
  if (!copied) return copied.error();
  if (!copied->file) return std::nullopt;
  if (auto failed = copied->file->commit()) return Error::wrap("ошибка создания целевого файла %s: %w", {dst}, *failed);
  if (Journal) {
    Journal->record(copied->done);
    (void)Journal->flush();
  }
  return std::nullopt;
}

std::optional<int64_t> Migrator::doneEarlier(const std::string& dst, const std::string& source,
                                             const std::string& target) const {
  const JournalEntry* entry = Journal->completed(dst);
  if (!entry) return std::nullopt;
  // The source must be what was copied, and the target still what was put there: a file changed or replaced
  // since, or a rename lost to a power cut, is copied again.
  for (const std::string* path : {&source, &target}) {
    auto info = store_->infoOf(*path);
    if (!info || info->size != entry->size || info->modifiedNs != entry->modifiedNs) return std::nullopt;
  }
  return entry->size;
}

Status Migrator::readBack(const platform::ReplacingFile& out, const std::string& dst, const JournalEntry& expected,
                          std::vector<char>& buffer) {
  auto opened = store_->openRead(out.temporaryPath());
  if (!opened) return Error::wrap("ошибка проверки файла %s: %w", {dst}, opened.error());
  int64_t bytes = 0;
  auto hash = platform::hashFileContent(**opened, buffer, &bytes);
  if (!hash) return Error::wrap("ошибка проверки файла %s: %w", {dst}, hash.error());
  if (bytes != expected.size || *hash != expected.hash) return mismatchError(dst);
  VerifiedFiles.fetch_add(1);
  return std::nullopt;
}

bool Migrator::sameData(const std::string& source, const std::string& target, std::vector<char>& buffer) const {
  auto a = store_->openRead(source);
  auto b = store_->openRead(target);
  if (!a || !b) return false;
  int64_t sizeA = 0;
  int64_t sizeB = 0;
  auto hashA = platform::hashFileContent(**a, buffer, &sizeA);
  auto hashB = platform::hashFileContent(**b, buffer, &sizeB);
  return hashA && hashB && sizeA == sizeB && *hashA == *hashB;
}

void Migrator::note(std::vector<std::string>& list, const std::string& path) {
  std::lock_guard lock(notedMutex_);
  list.push_back(path);
}

std::vector<std::string> Migrator::KeptTargetPaths() const {
  std::lock_guard lock(notedMutex_);
  return keptTargets_;
}

std::vector<std::string> Migrator::KeptBothPaths() const {
  std::lock_guard lock(notedMutex_);
  return keptBoth_;
}

void Migrator::sweepLeftovers(const std::string& folder) {
  if (!files_) return;
  // The first worker to reach a folder sweeps it; the others wait for that before they write a temporary of
  // this run there, which the sweep would take for a leftover. Other folders are swept meanwhile.
  std::promise<void> mine;
  std::shared_future<void> sweep;
  bool first = false;
  {
    std::lock_guard lock(sweptMutex_);
    auto [it, inserted] = swept_.try_emplace(platform::windowsPathKey(folder));
    if (inserted) {
      it->second = mine.get_future().share();
      first = true;
    }
    sweep = it->second;
  }
  if (first) {
    removeLeftoverTemporaries(*files_, *store_, folder);
    mine.set_value();
  }
  sweep.wait();
}

Result<Migrator::Copied> Migrator::copyBeside(const std::string& src, const std::string& dst,
                                              const ProgressCallback& progress, bool flushEach,
                                              std::vector<char>& buffer) {
  if (IsCancelled()) return cancelledError();

  std::string source = prepare(src);
  std::string target = prepare(dst);

  // Asked first: a resumed run skips most files, and the check costs two looks at status. A file is never
  // copied onto itself, so the journal names no such pair.
  if (auto size = Journal ? doneEarlier(dst, source, target) : std::nullopt) {
    ResumedFiles.fetch_add(1);
    if (*size > 0) {
      CopiedBytes.fetch_add(*size);
      if (progress) progress(src, CopiedBytes.load(), TotalBytes);
    }
    return Copied{};
  }
  if (platform::samePath(source, target)) return Copied{};

  auto opened = store_->openRead(source);
  if (!opened) return Error::wrap("ошибка открытия исходного файла %s: %w", {src}, opened.error());
  platform::ReadFile& in = **opened;

  auto info = in.info();
  if (!info) return Error::wrap("ошибка получения информации о файле %s: %w", {src}, info.error());

  // A second path to the source (a hard link, another spelling) must not be replaced under it.
  auto existing = store_->identity(target);
  if (existing && *existing == info->identity) return Copied{};

  // A file already on this PC is replaced only as the policy says. Most targets do not exist yet, and then the
  // look above was the only one.
  std::string written = dst;
  std::optional<FileStamp> there = existing ? fileStampAt(*store_, files_.get(), target) : std::nullopt;
  auto outcome = resolveConflict(Policy, FileStamp{info->size, info->modifiedNs}, there,
                                 [&] { return sameData(source, target, buffer); });
  if (outcome == ConflictOutcome::Same || outcome == ConflictOutcome::KeepTarget) {
    (outcome == ConflictOutcome::Same ? SameFiles : KeptTargets).fetch_add(1);
    if (outcome == ConflictOutcome::KeepTarget) note(keptTargets_, dst);
    CopiedBytes.fetch_add(info->size);
    if (progress && info->size > 0) progress(src, CopiedBytes.load(), TotalBytes);
    return Copied{};
  }
  if (outcome == ConflictOutcome::Beside) {
    written = freeBesideName(*store_, dst, [this](const std::string& path) { return prepare(path); });
    target = prepare(written);
    KeptBoth.fetch_add(1);
    note(keptBoth_, written);
  } else if (outcome == ConflictOutcome::Replace) {
    ReplacedFiles.fetch_add(1);
  }

  std::string folder = platform::parentPath(target);
  if (Journal && Journal->leftover()) sweepLeftovers(folder);
  if (auto failed = store_->createDirectories(folder)) {
    return Error::wrap("ошибка создания каталога назначения: %w", *failed);
  }

  // A read-only source gives a read-only copy; an empty one stays writable.
  auto created = platform::ReplacingFile::create(*store_, target, info->size == 0 ? 0666 : info->permissions);
  if (!created) return Error::wrap("ошибка создания целевого файла %s: %w", {written}, created.error());
  platform::ReplacingFile& out = *created;

  // A hash needs the data in our buffer, so the system's own copy facility is left out then. The hash is
  // taken of the source's data as it passes: no second read of the source, and the journal's entry costs
  // nothing beyond it.
  bool hashing = Verify || Journal;
  std::optional<platform::ContentHasher> hasher;
  if (hashing) hasher.emplace();

  // Only the size seen at open is copied: a file that grows meanwhile cannot keep the copy going, and one
  // that shrinks gives no torn copy that looks whole.
  int64_t copied = 0;
  while (copied < info->size) {
    if (IsCancelled()) return cancelledError();
    size_t room = static_cast<size_t>(std::min<int64_t>(info->size - copied, static_cast<int64_t>(buffer.size())));
    std::span<char> chunk(buffer.data(), room);
    platform::ChunkCopy step =
        hashing ? platform::copyThroughBuffer(in, out.file(), chunk) : out.file().copyFrom(in, chunk);
    if (step.writeError) return Error::wrap("ошибка записи в файл %s: %w", {dst}, *step.writeError);
    if (step.bytes > 0) {
      if (hasher) hasher->update(std::string_view(buffer.data(), step.bytes));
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
  JournalEntry done{written, copied, info->modifiedNs, hasher ? hasher->digest() : platform::ContentHash{}};
  // Read back under the temporary name: a copy that differs never takes the target's name, and returning
  // abandons it. Done before the times are set, which a read would otherwise leave as the copy's access time.
  if (Verify) {
    if (auto failed = readBack(out, dst, done, buffer)) return *failed;
  }
  if (auto failed = out.finish(flushEach, info->modifiedNs)) {
    return Error::wrap("ошибка записи в файл %s: %w", {dst}, *failed);
  }
  return Copied{std::move(out), std::move(done)};
}

}  // namespace ferrywise::migrator
