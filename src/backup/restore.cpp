// Reading an archive's manifest and unpacking an archive with several workers.
#include <algorithm>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "backup/entry_names.h"
#include "backup/restore_target.h"
#include "backup/zip_reader.h"
#include "migrator/flush_batch.h"
#include "migrator/operation_journal.h"
#include "platform/content_hash.h"
#include "platform/threads.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "platform/local_time.h"
#include "scanner/known_folders.h"

#include <zlib.h>

namespace ferrywise::backup {
namespace {

// A manifest lists selection paths and perhaps a scan; one beyond this is no manifest of ours.
constexpr size_t kMaxManifestBytes = 64u << 20;
constexpr size_t kMaxManifestDepth = 64;
constexpr size_t kMaxManifestValues = 4'000'000;

Result<std::shared_ptr<const zip::ZipReader>> openArchive(const platform::Platform& platform,
                                                          const std::string& path) {
  auto file = platform.store->openRead(path);
  if (!file) return file.error();
  return zip::ZipReader::open(std::shared_ptr<const platform::ReadFile>(std::move(*file)));
}

std::optional<size_t> findManifest(const zip::ZipReader& reader) {
  const auto& entries = reader.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == kManifestName) return i;
  }
  return std::nullopt;
}

Result<Manifest> readManifestEntry(const zip::ZipReader& reader, size_t index) {
  auto stream = reader.openEntry(index, "");
  if (!stream) return Error::wrap("ошибка открытия manifest.json из архива: %w", stream.error());
  auto read = platform::readToEnd(**stream, kMaxManifestBytes);
  if (!read) return Error::wrap("ошибка чтения manifest.json: %w", read.error());
  const std::string& text = *read;
  switch (checkJsonBounds(text, kMaxManifestDepth, kMaxManifestValues)) {
    case JsonBounds::TooDeep:
      return Error::wrap("ошибка парсинга manifest.json: %w", Error("слишком глубокая вложенность JSON"));
    case JsonBounds::TooManyValues:
      return Error::wrap("ошибка парсинга manifest.json: %w", Error("слишком много значений в JSON"));
    case JsonBounds::Within:
      break;
  }
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return Error::wrap("ошибка парсинга manifest.json: %w", Error("неверный формат JSON"));
  auto manifest = manifestFromJson(json);
  if (!manifest) return Error::wrap("ошибка парсинга manifest.json: %w", manifest.error());
  return manifest;
}

// The password against the smallest encrypted entry: opening it checks the password's verification value.
// None when the archive holds no encrypted entry or the password opens it.
Status checkPassword(const zip::ZipReader& reader, std::string_view password) {
  const auto& entries = reader.entries();
  std::optional<size_t> smallest;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].encrypted() || entries[i].isDirectory()) continue;
    if (!smallest || entries[i].compressedSize < entries[*smallest].compressedSize) smallest = i;
  }
  if (!smallest) return std::nullopt;
  if (password.empty()) return Error("архив защищен паролем: введите пароль", ErrorKind::WrongPassword);
  auto opened = reader.openEntry(*smallest, password);
  if (!opened && opened.error().kind() == ErrorKind::WrongPassword) return Error("неверный пароль", ErrorKind::WrongPassword);
  return std::nullopt;
}

struct Extracted {
  platform::ReplacingFile file;
  platform::ContentHash hash;
};

// Writes entry `index` of `reader` into a file beside `target`, hashing the data on its way; the file is closed
// but not yet in place. A CRC or authentication code mismatch (kind Mismatch) is an error, found once the data
// has been read, so a damaged entry never takes the target's place and an old file stays whole.
Result<Extracted> extractBeside(const platform::FileStore& store, const zip::ZipReader& reader, size_t index,
                                std::string_view password, const std::string& target) {
  auto entry = reader.openEntry(index, password);
  if (!entry) return entry.error();
  auto file = platform::ReplacingFile::create(store, target, 0666);
  if (!file) return file.error();
  platform::ContentHasher hasher;
  std::vector<char> buffer(platform::kCopyBufferSize);
  for (;;) {
    auto got = (*entry)->read(buffer);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view data(buffer.data(), *got);
    hasher.update(data);
    if (auto failed = file->file().write(data)) return *failed;
  }
  if (auto failed = file->finish(false)) return *failed;
  return Extracted{std::move(*file), hasher.digest()};
}

// Lets one writer at a time at each target, so that two entries naming one file never interleave.
class TargetLocks {
 public:
  class Held {
   public:
    Held(TargetLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    ~Held() { owner_.release(key_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    TargetLocks& owner_;
    std::string key_;
  };

  Held acquire(const std::string& path) {
    std::string key = platform::toLowerText(path);
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !busy_.count(key); });
    busy_.insert(key);
    return Held(*this, std::move(key));
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> busy_;
};

class Restore {
 public:
  Restore(const platform::Platform& platform, const zip::ZipReader& reader, std::optional<platform::FileIdentity> archive,
          std::string targetProfile, std::string password, const UnpackProgress& progress, AbsoluteLocations locations,
          migrator::OperationJournal* journal, migrator::ConflictPolicy policy)
      : platform_(platform),
        policy_(policy),
        reader_(reader),
        archive_(archive),
        targetProfile_(std::move(targetProfile)),
        password_(std::move(password)),
        progress_(progress),
        locations_(std::move(locations)),
        workingDirectory_(platform.environment->workingDirectory()),
        journal_(journal),
        batch_(*platform.store, journal, [this](const std::string& name, Status failed) { placed(name, failed); }) {
    const auto& entries = reader_.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      // Folder entries of other writers hold nothing; unpacked as files they would block their own folder.
      if (entries[i].name == kManifestName || entries[i].isDirectory()) continue;
      queue_.push_back(i);
    }
  }

  RestoreOutcome run() {
    RestoreOutcome outcome;
    if (queue_.empty()) return outcome;
    if (auto full = checkSpace()) {
      outcome.error = std::move(full);
      return outcome;
    }
    if (journal_ && journal_->leftover()) outcome.temporariesRemoved = removeLeftovers();
    int workers = platform::workerCount(0, platform_.environment->logicalProcessors());
    // Fewer threads than asked for, down to this one, still finish the queue.
    std::vector<std::thread> threads = platform::startThreads(static_cast<size_t>(workers), [this] { work(); });
    if (threads.empty()) work();
    for (auto& thread : threads) thread.join();
    // Entries unpacked before a stop are kept: they passed their checks.
    Status flushed = batch_.finish();
    outcome.registryFiles = std::move(registryFiles_);
    outcome.registryFolder = registryFolder_;
    outcome.skipped = std::move(skipped_);
    outcome.restored = restored_.load();
    outcome.verified = verified_.load();
    outcome.alreadyRestored = alreadyRestored_.load();
    outcome.same = same_.load();
    outcome.replaced = replaced_.load();
    outcome.keptTargets = std::move(keptTargets_);
    outcome.keptBoth = std::move(keptBoth_);
    if (diskFull_) {
      outcome.error = Error::wrap("недостаточно места на диске для восстановления: %w", *diskFull_);
    } else if (stop_.load()) {
      outcome.error = Error("операция отменена пользователем или неверный пароль", ErrorKind::Cancelled);
    } else if (flushed) {
      outcome.error = std::move(flushed);
    }
    return outcome;
  }

 private:
  // The declared sizes against the free space of each drive they go to, before anything is written.
  Status checkSpace() {
    std::map<std::string, int64_t> required;  // volume root -> bytes
    std::string temporary = platform_.environment->tempDirectory();
    for (size_t index : queue_) {
      const auto& entry = reader_.entries()[index];
      std::string target = temporary;
      if (!isRegistryEntryName(entry.name)) {
        auto placed = placeEntry(entry.name, locations_, targetProfile_);
        if (!placed) continue;
        target = placed->target;
      }
      auto absolute = platform::absolutePath(target, workingDirectory_);
      if (!absolute) continue;
      int64_t& sum = required[platform::volumeName(*absolute) + "\\"];
      sum += static_cast<int64_t>(std::min<uint64_t>(entry.uncompressedSize, uint64_t{1} << 62));
      sum = std::min<int64_t>(sum, int64_t{1} << 62);
    }
    for (const auto& [volume, bytes] : required) {
      if (auto failed = platform::checkDiskSpace(*platform_.store, workingDirectory_, volume, bytes)) return failed;
    }
    return std::nullopt;
  }

  // An earlier run of this restore was cut short: the temporary files it left in the folders this one writes
  // into go. Only those folders are looked at; elsewhere a name of that form is none of this restore's business.
  size_t removeLeftovers() {
    if (!platform_.files) return 0;
    std::set<std::string> folders;
    for (size_t index : queue_) {
      const auto& entry = reader_.entries()[index];
      if (isRegistryEntryName(entry.name)) continue;
      auto placed = placeEntry(entry.name, locations_, targetProfile_);
      if (!placed) continue;
      std::string folder = platform::directoryPart(platform::prepareWinPath(placed->target, workingDirectory_));
      if (!folder.empty()) folders.insert(std::move(folder));
    }
    size_t removed = 0;
    for (const auto& folder : folders) {
      removed += migrator::removeLeftoverTemporaries(*platform_.files, *platform_.store, folder);
    }
    return removed;
  }

  void work() {
    for (;;) {
      size_t slot = next_.fetch_add(1);
      if (slot >= queue_.size() || stop_.load()) return;
      size_t index = queue_[slot];
      const auto& entry = reader_.entries()[index];
      int number = counter_.fetch_add(1) + 1;
      if (progress_ && !progress_(std::string(platform::lastElement(entry.name)), number, static_cast<int>(queue_.size()))) {
        stop_.store(1);
        return;
      }
      if (entry.encrypted() && password_.empty()) {
        stop_.store(1);
        return;
      }
      Status failed = unpack(index, entry);
      if (!failed) continue;
      if (failed->kind() == ErrorKind::WrongPassword) {
        stop_.store(1);
        return;
      }
      fail(entry.name, std::move(*failed));
    }
  }

  void fail(const std::string& name, Error error) {
    std::lock_guard lock(skippedMutex_);
    // A full disk fails every entry after it: the restore ends with that error instead.
    if (error.kind() == ErrorKind::NoSpace) {
      if (!diskFull_) diskFull_ = error;
      stop_.store(1);
    }
    skipped_.push_back({name, std::move(error)});
  }

  // An entry's file has been put in place, after its flush, or has failed on the way.
  void placed(const std::string& name, Status failed) {
    if (failed) {
      fail(name, std::move(*failed));
      return;
    }
    restored_.fetch_add(1);
    verified_.fetch_add(1);
  }

  // Unpacks one entry: a registry file at once into this restore's own folder, a file into a file beside its
  // target that the batch puts in place. Success means counted, or handed to the batch, or found in place.
  Status unpack(size_t index, const zip::ZipEntry& entry) {
    if (isRegistryEntryName(entry.name)) {
      auto fileName = registryFileNameOf(entry.name);
      if (!fileName) return Error(formatText("недопустимое имя в архиве %s: %v", {entry.name, "не имя файла"}));
      auto folder = registryFolder();
      if (!folder) return folder.error();
      std::string target = platform::joinPath(*folder, *fileName);
      {
        auto held = locks_.acquire(target);
        auto extracted = extract(index, entry, target);
        if (!extracted) return extracted.error();
        // Imported right after the restore and removed then: it needs no flush of its own.
        if (auto failed = extracted->file.commit()) return Error::wrap("ошибка распаковки %s: %w", {entry.name}, *failed);
      }
      restored_.fetch_add(1);
      verified_.fetch_add(1);
      std::lock_guard lock(registryMutex_);
      if (std::find(registryFiles_.begin(), registryFiles_.end(), target) == registryFiles_.end()) {
        registryFiles_.push_back(target);
      }
      return std::nullopt;
    }
    auto placed = placeEntry(entry.name, locations_, targetProfile_);
    if (!placed) return placed.error();
    std::string prepared = platform::prepareWinPath(placed->target, workingDirectory_);
    if (journal_) {
      if (const auto* done = journal_->completed(placed->target);
          done && done->size >= 0 && static_cast<uint64_t>(done->size) == entry.uncompressedSize &&
          migrator::targetUnchanged(*platform_.store, *done, prepared)) {
        alreadyRestored_.fetch_add(1);
        return std::nullopt;
      }
      if (platform::samePath(prepared, platform::prepareWinPath(journal_->path(), workingDirectory_))) {
        return Error(formatText("файл %s является журналом восстановления и не заменяется", {placed->target}));
      }
    }
    std::string folder = platform::directoryPart(prepared);
    // A link or junction already standing on the way would carry the file somewhere else; checked before any
    // folder is made, since making one would follow it too.
    auto inside = platform_.store->staysInside(platform::prepareWinPath(placed->within, workingDirectory_), folder);
    if (!inside || !*inside) {
      return Error(formatText("путь назначения %s проходит через ссылку за пределы папки назначения",
                              {placed->target}));
    }
    if (!folder.empty()) {
      if (auto failed = platform_.store->createDirectories(folder)) {
        return Error::wrap("ошибка создания каталога назначения: %w", *failed);
      }
    }
    if (archive_) {
      if (auto existing = platform_.store->identity(prepared); existing && *existing == *archive_) {
        return Error(formatText("файл %s является восстанавливаемым архивом и не заменяется", {placed->target}));
      }
    }
    // A file already there is replaced only as the policy says.
    std::string target = placed->target;
    switch (conflictOutcome(entry, prepared)) {
      case migrator::ConflictOutcome::Same:
        same_.fetch_add(1);
        return std::nullopt;
      case migrator::ConflictOutcome::KeepTarget:
        note(keptTargets_, target);
        return std::nullopt;
      case migrator::ConflictOutcome::Beside:
        target = migrator::freeBesideName(*platform_.store, placed->target, [this](const std::string& path) {
          return platform::prepareWinPath(path, workingDirectory_);
        });
        prepared = platform::prepareWinPath(target, workingDirectory_);
        note(keptBoth_, target);
        break;
      case migrator::ConflictOutcome::Replace:
        replaced_.fetch_add(1);
        break;
      case migrator::ConflictOutcome::Write:
        break;
    }
    auto extracted = [&] {
      auto held = locks_.acquire(prepared);
      return extract(index, entry, prepared);
    }();
    if (!extracted) return extracted.error();
    batch_.add({std::move(extracted->file), entry.name, target, extracted->hash, std::nullopt});
    return std::nullopt;
  }

  // What the policy makes of an entry whose target may already exist. The entry's time is the local time the
  // archive was written with; its CRC-32 tells an equal file at another time.
  migrator::ConflictOutcome conflictOutcome(const zip::ZipEntry& entry, const std::string& prepared) const {
    auto target = migrator::fileStampAt(*platform_.store, platform_.files.get(), prepared);
    // An entry written without a time has its date field 0.
    migrator::FileStamp source{static_cast<int64_t>(std::min<uint64_t>(entry.uncompressedSize, uint64_t{1} << 62)),
                               entryTimeNs(entry), entry.dosDate != 0};
    return migrator::resolveConflict(policy_, source, target, [&] { return crcOf(prepared) == entry.crc32; });
  }

  static int64_t entryTimeNs(const zip::ZipEntry& entry) {
    std::tm fields{};
    fields.tm_year = 80 + (entry.dosDate >> 9);
    fields.tm_mon = ((entry.dosDate >> 5) & 15) - 1;
    fields.tm_mday = entry.dosDate & 31;
    fields.tm_hour = entry.dosTime >> 11;
    fields.tm_min = (entry.dosTime >> 5) & 63;
    fields.tm_sec = (entry.dosTime & 31) * 2;
    long long local = platform::secondsAsUtc(fields);
    long offset = platform::localTime(static_cast<std::time_t>(local)).utcOffsetSeconds;
    return (local - offset) * 1'000'000'000;
  }

  std::optional<uint32_t> crcOf(const std::string& path) const {
    auto file = platform_.store->openRead(path);
    if (!file) return std::nullopt;
    std::vector<char> buffer(platform::kCopyBufferSize);
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
      auto got = (*file)->read(buffer);
      if (!got) return std::nullopt;
      if (*got == 0) return static_cast<uint32_t>(crc);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*got));
    }
  }

  void note(std::vector<std::string>& list, const std::string& path) {
    std::lock_guard lock(notedMutex_);
    list.push_back(path);
  }

  Result<Extracted> extract(size_t index, const zip::ZipEntry& entry, const std::string& target) {
    auto extracted = extractBeside(*platform_.store, reader_, index, password_, target);
    if (!extracted) {
      const Error& failed = extracted.error();
      if (failed.kind() == ErrorKind::WrongPassword || failed.kind() == ErrorKind::NoSpace) return failed;
      return Error::wrap("ошибка распаковки %s: %w", {entry.name}, failed);
    }
    return extracted;
  }

  // The registry exports go to a folder of this restore's own in the temporary folder, made on first use.
  Result<std::string> registryFolder() {
    std::lock_guard lock(registryMutex_);
    if (registryFolder_.empty()) {
      if (registryFolderError_) return *registryFolderError_;
      auto made = platform_.store->createPrivateDirectory(platform_.environment->tempDirectory(), "FerrywiseRestore_");
      if (!made) {
        registryFolderError_ = made.error();
        return made.error();
      }
      registryFolder_ = *made;
    }
    return registryFolder_;
  }

  const platform::Platform& platform_;
  const migrator::ConflictPolicy policy_;
  const zip::ZipReader& reader_;
  const std::optional<platform::FileIdentity> archive_;  // the archive's own file, never written over
  const std::string targetProfile_;
  const std::string password_;
  const UnpackProgress& progress_;
  const AbsoluteLocations locations_;
  const std::string workingDirectory_;
  migrator::OperationJournal* const journal_;  // null when the restore keeps none

  std::vector<size_t> queue_;  // filled before the workers start, read-only afterwards
  std::atomic<size_t> next_{0};
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> counter_{0};
  std::atomic<int> restored_{0};
  std::atomic<int> verified_{0};
  std::atomic<int> alreadyRestored_{0};
  std::atomic<int> same_{0};
  std::atomic<int> replaced_{0};
  std::mutex notedMutex_;
  std::vector<std::string> keptTargets_;
  std::vector<std::string> keptBoth_;
  TargetLocks locks_;

  std::mutex skippedMutex_;
  std::vector<SkippedItem> skipped_;
  std::optional<Error> diskFull_;

  std::mutex registryMutex_;
  std::vector<std::string> registryFiles_;
  std::string registryFolder_;
  std::optional<Error> registryFolderError_;

  migrator::FlushBatch batch_;  // last: its callback reaches the members above
};

}  // namespace

Result<Manifest> ReadManifest(const platform::Platform& platform, const std::string& archivePath) {
  auto reader = openArchive(platform, archivePath);
  if (!reader) return Error::wrap("ошибка открытия архива %s: %w", {archivePath}, reader.error());
  auto index = findManifest(**reader);
  if (!index) return Error("манифест manifest.json не найден в архиве", ErrorKind::NotFound);
  return readManifestEntry(**reader, *index);
}

std::string restoreJournalPath(std::string_view targetProfile) {
  return platform::joinPath(migrator::journalFolderOf(targetProfile), "restore.journal");
}

RestoreOutcome RestoreFromBackup(const platform::Platform& platform, const std::string& archivePath,
                                 const std::string& targetProfile, const std::string& password,
                                 const UnpackProgress& progress, migrator::ConflictPolicy policy) {
  RestoreOutcome outcome;
  auto file = platform.store->openRead(archivePath);
  auto info = file ? (*file)->info() : Result<platform::FileInfo>(file.error());
  if (!info) {
    outcome.error = Error::wrap("ошибка открытия архива: %w", info.error());
    return outcome;
  }
  auto reader = zip::ZipReader::open(std::shared_ptr<const platform::ReadFile>(std::move(*file)));
  if (!reader) {
    outcome.error = Error::wrap("ошибка открытия архива: %w", reader.error());
    return outcome;
  }
  AbsoluteLocations locations;
  if (auto index = findManifest(**reader)) {
    if (auto manifest = readManifestEntry(**reader, *index)) {
      // The target profile's known folders where they are: the running user's own registry says so for its home.
      std::vector<platform::KnownPlace> knownFolders;
      bool live = targetProfile == platform.environment->userProfile();
      for (auto& folder : scanner::knownFolderLocations(platform, targetProfile, live)) {
        knownFolders.push_back({std::move(folder.name), std::move(folder.path)});
      }
      locations = absoluteLocationsOf(
          manifest->fileEntries,
          restorePlaces(targetProfile, manifest->oldUser, platform.environment->systemDrive(), std::move(knownFolders)));
    }
  }
  // A wrong password is found before anything is written: no folder, no journal, no file.
  if (auto refused = checkPassword(**reader, password)) {
    outcome.error = std::move(refused);
    return outcome;
  }
  std::optional<platform::FileIdentity> archive;
  if (auto identity = platform.store->identity(archivePath)) archive = *identity;

  // The same archive (by place, size and time) into the same profile is the same restore; the password is no
  // part of it, and is never written anywhere.
  std::string workingDirectory = platform.environment->workingDirectory();
  std::string identity = "restore\n" + platform::windowsPathKey(platform::prepareWinPath(archivePath, workingDirectory)) +
                         "\n" + std::to_string(info->size) + "\n" + std::to_string(info->modifiedNs) + "\n" +
                         platform::windowsPathKey(platform::prepareWinPath(targetProfile, workingDirectory));
  auto journal = migrator::OperationJournal::open(
      *platform.store, platform::prepareWinPath(restoreJournalPath(targetProfile), workingDirectory), identity);
  // Without its journal the restore still runs; it only cannot be resumed.
  Status journalError;
  if (!journal) journalError = journal.error();
  migrator::OperationJournal* kept = journal ? journal->get() : nullptr;

  outcome = Restore(platform, **reader, archive, targetProfile, password, progress, std::move(locations), kept, policy)
                .run();
  outcome.journalError = std::move(journalError);
  if (kept && !outcome.error) {
    if (auto failed = kept->finish()) outcome.journalError = std::move(failed);
  }
  return outcome;
}

}  // namespace ferrywise::backup
