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
#include "platform/threads.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"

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

// Writes entry `index` of `reader` to the file `target`, created or emptied. A CRC or authentication code
// mismatch is an error, found once the data has been read.
Status extractZipFile(const platform::FileStore& store, const zip::ZipReader& reader, size_t index,
                      std::string_view password, const std::string& target) {
  auto entry = reader.openEntry(index, password);
  if (!entry) return entry.error();
  // Written beside the target and renamed only once the data has passed its checks, so a damaged entry
  // leaves no silently wrong file in its place and an old file stays whole.
  auto file = platform::ReplacingFile::create(store, target, 0666);
  if (!file) return file.error();
  std::vector<char> buffer(platform::kCopyBufferSize);
  for (;;) {
    auto step = file->file().copyFrom(**entry, buffer);
    if (step.readError) return step.readError;
    if (step.writeError) return step.writeError;
    if (step.endOfFile) break;
  }
  return file->commit();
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
          std::string targetProfile, std::string password, const UnpackProgress& progress, AbsoluteLocations locations)
      : platform_(platform),
        reader_(reader),
        archive_(archive),
        targetProfile_(std::move(targetProfile)),
        password_(std::move(password)),
        progress_(progress),
        locations_(std::move(locations)),
        workingDirectory_(platform.environment->workingDirectory()) {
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
    int workers = platform::workerCount(0, platform_.environment->logicalProcessors());
    // Fewer threads than asked for, down to this one, still finish the queue.
    std::vector<std::thread> threads = platform::startThreads(static_cast<size_t>(workers), [this] { work(); });
    if (threads.empty()) work();
    for (auto& thread : threads) thread.join();
    outcome.registryFiles = std::move(registryFiles_);
    outcome.registryFolder = registryFolder_;
    outcome.skipped = std::move(skipped_);
    outcome.restored = restored_.load();
    if (diskFull_) {
      outcome.error = Error::wrap("недостаточно места на диске для восстановления: %w", *diskFull_);
    } else if (stop_.load()) {
      outcome.error = Error("операция отменена пользователем или неверный пароль", ErrorKind::Cancelled);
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
      if (!failed) {
        restored_.fetch_add(1);
        continue;
      }
      if (failed->kind() == ErrorKind::WrongPassword) {
        stop_.store(1);
        return;
      }
      std::lock_guard lock(skippedMutex_);
      // A full disk fails every entry after it: the restore ends with that error instead.
      if (failed->kind() == ErrorKind::NoSpace) {
        if (!diskFull_) diskFull_ = *failed;
        stop_.store(1);
      }
      skipped_.push_back({entry.name, std::move(*failed)});
    }
  }

  Status unpack(size_t index, const zip::ZipEntry& entry) {
    if (isRegistryEntryName(entry.name)) {
      auto fileName = registryFileNameOf(entry.name);
      if (!fileName) return Error(formatText("недопустимое имя в архиве %s: %v", {entry.name, "не имя файла"}));
      auto folder = registryFolder();
      if (!folder) return folder.error();
      std::string target = platform::joinPath(*folder, *fileName);
      if (auto failed = unpackTo(index, entry, target)) return failed;
      std::lock_guard lock(registryMutex_);
      if (std::find(registryFiles_.begin(), registryFiles_.end(), target) == registryFiles_.end()) {
        registryFiles_.push_back(target);
      }
      return std::nullopt;
    }
    auto placed = placeEntry(entry.name, locations_, targetProfile_);
    if (!placed) return placed.error();
    std::string prepared = platform::prepareWinPath(placed->target, workingDirectory_);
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
    return unpackTo(index, entry, prepared);
  }

  Status unpackTo(size_t index, const zip::ZipEntry& entry, const std::string& target) {
    auto held = locks_.acquire(target);
    if (auto failed = extractZipFile(*platform_.store, reader_, index, password_, target)) {
      if (failed->kind() == ErrorKind::WrongPassword || failed->kind() == ErrorKind::NoSpace) return failed;
      return Error::wrap("ошибка распаковки %s: %w", {entry.name}, *failed);
    }
    return std::nullopt;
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
  const zip::ZipReader& reader_;
  const std::optional<platform::FileIdentity> archive_;  // the archive's own file, never written over
  const std::string targetProfile_;
  const std::string password_;
  const UnpackProgress& progress_;
  const AbsoluteLocations locations_;
  const std::string workingDirectory_;

  std::vector<size_t> queue_;  // filled before the workers start, read-only afterwards
  std::atomic<size_t> next_{0};
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> counter_{0};
  std::atomic<int> restored_{0};
  TargetLocks locks_;

  std::mutex skippedMutex_;
  std::vector<SkippedItem> skipped_;
  std::optional<Error> diskFull_;

  std::mutex registryMutex_;
  std::vector<std::string> registryFiles_;
  std::string registryFolder_;
  std::optional<Error> registryFolderError_;
};

}  // namespace

Result<Manifest> ReadManifest(const platform::Platform& platform, const std::string& archivePath) {
  auto reader = openArchive(platform, archivePath);
  if (!reader) return Error::wrap("ошибка открытия архива %s: %w", {archivePath}, reader.error());
  auto index = findManifest(**reader);
  if (!index) return Error("манифест manifest.json не найден в архиве", ErrorKind::NotFound);
  return readManifestEntry(**reader, *index);
}

RestoreOutcome RestoreFromBackup(const platform::Platform& platform, const std::string& archivePath,
                                 const std::string& targetProfile, const std::string& password,
                                 const UnpackProgress& progress) {
  auto reader = openArchive(platform, archivePath);
  if (!reader) {
    RestoreOutcome outcome;
    outcome.error = Error::wrap("ошибка открытия архива: %w", reader.error());
    return outcome;
  }
  AbsoluteLocations locations;
  if (auto index = findManifest(**reader)) {
    if (auto manifest = readManifestEntry(**reader, *index)) {
      locations = absoluteLocationsOf(manifest->fileEntries, platform.environment->systemDrive());
    }
  }
  std::optional<platform::FileIdentity> archive;
  if (auto identity = platform.store->identity(archivePath)) archive = *identity;
  return Restore(platform, **reader, archive, targetProfile, password, progress, std::move(locations)).run();
}

}  // namespace ferrywise::backup
