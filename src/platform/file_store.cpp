/*
 * Writes files so that the target's name keeps its old content until the new one is complete: data
 * goes to a temporary file in the target's folder, which is closed and then renamed over the
 * target. writeWholeFile runs that whole path, from ReplacingFile::create, which gets its file
 * from createBeside, through the write to commit. A ReplacingFile is responsible for its temporary
 * until done_ is set, so its destructor removes one that was neither committed nor kept. The other
 * functions recognise temporary names and compare a volume's free space with a requirement.
 */
#include "platform/file_store.h"

#include <cstdio>
#include <random>

namespace ferrywise::platform {
namespace {

// "~ferrywise-<16 hex digits>.part": short whatever the target's name, and easy to recognise when a killed
// run left one behind.
std::string temporaryName(uint64_t value) {
  // The name takes 11 + 16 + 5 = 32 characters and a closing NUL, so it fits.
  char name[40];
  std::snprintf(name, sizeof name, "~ferrywise-%016llx.part", static_cast<unsigned long long>(value));
  return name;
}

constexpr int64_t kMebibyte = 1024 * 1024;

}  // namespace

bool isTemporaryName(std::string_view name) {
  constexpr std::string_view kHead = "~ferrywise-", kTail = ".part";
  // The length is checked first, which keeps the substr calls below in range. Upper-case digits
  // are refused because temporaryName writes lower-case ones.
  if (name.size() != kHead.size() + 16 + kTail.size()) return false;
  if (name.substr(0, kHead.size()) != kHead || name.substr(name.size() - kTail.size()) != kTail) return false;
  for (char c : name.substr(kHead.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status checkDiskSpace(const FileStore& store, std::string_view workingDirectory, std::string_view path,
                      int64_t required) {
  if (required <= 0) return std::nullopt;
  std::string volumeRoot = path.empty() ? std::string("C:\\") : std::string(path);
  // For a path on D: the store is asked about "D:\"; when no absolute path can be made, it is
  // asked about the path as given.
  if (auto absolute = absolutePath(volumeRoot, workingDirectory)) {
    volumeRoot = volumeName(*absolute) + "\\";
  }
  auto available = store.availableBytes(volumeRoot);
  if (!available) {
    return Error(formatText("ошибка проверки свободного места: %v", {available.error().message()}),
                 available.error().kind(), available.error().systemCode());
  }
  if (*available < required) {
    return Error(formatText("недостаточно свободного места на диске %s: требуется %d МБ, свободно %d МБ",
                            {volumeRoot, std::to_string(required / kMebibyte), std::to_string(*available / kMebibyte)}),
                 ErrorKind::NoSpace);
  }
  return std::nullopt;
}

uint64_t FileStore::randomSalt() {
  std::random_device random;
  return (static_cast<uint64_t>(random()) << 32) ^ random();
}

Result<FileInfo> FileStore::infoOf(std::string_view path) const {
  auto file = openRead(path);
  if (!file) return file.error();
  return (*file)->info();
}

Result<FileStore::Temporary> FileStore::createBeside(std::string_view target, uint32_t permissions) const {
  // The count runs in the low bits, the salt keeps stores of other runs and processes apart.
  uint64_t count = temporaryCount_.fetch_add(1, std::memory_order_relaxed);
  // The multiplier is odd, so different counts give different names within one store, and unsigned
  // overflow just wraps round. Relaxed counting is enough because only the uniqueness of each
  // count matters, not its order against other memory.
  std::string path = joinPath(directoryPart(target), temporaryName(temporarySalt_ + count * 0x9E3779B97F4A7C15ull));
  auto file = createOrTruncate(path, permissions);
  if (!file) return file.error();
  return Temporary{std::move(*file), std::move(path)};
}

Status FileStore::writeWholeFile(std::string_view path, std::string_view data) const {
  std::string folder = directoryPart(path);
  if (!folder.empty()) {
    if (auto failed = createDirectories(folder)) return failed;
  }
  auto file = ReplacingFile::create(*this, std::string(path), 0666);
  if (!file) return file.error();
  // Returning here destroys `file`, which closes and removes the temporary; the old target is
  // untouched.
  if (auto failed = file->file().write(data)) return failed;
  return file->commit();
}

Result<ReplacingFile> ReplacingFile::create(const FileStore& store, std::string target, uint32_t permissions) {
  auto temporary = store.createBeside(target, permissions);
  if (!temporary) return temporary.error();
  return ReplacingFile(store, std::move(target), std::move(*temporary));
}

// Only a pointer to the store is kept, so the store must outlive this object: even the destructor
// may call it.
ReplacingFile::ReplacingFile(const FileStore& store, std::string target, FileStore::Temporary temporary)
    : store_(&store), target_(std::move(target)), temporary_(std::move(temporary.path)),
      file_(std::move(temporary.file)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : store_(other.store_),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      finished_(other.finished_),
      done_(other.done_) {
  // The temporary now belongs to the new object; without this the destructor of `other` would
  // remove it.
  other.done_ = true;
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    // A write still pending here is given up first, or its temporary would stay on the disk with
    // nobody to remove it.
    abandon();
    store_ = other.store_;
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    file_ = std::move(other.file_);
    finished_ = other.finished_;
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { abandon(); }

Status ReplacingFile::finish(bool flush, std::optional<int64_t> modifiedNs) {
  if (done_) return Error(temporary_ + ": запись уже завершена");
  // A repeated call does nothing, so `flush` and `modifiedNs` count only in the call that closes
  // the file.
  if (finished_) return std::nullopt;
  Status failed;
  // Times set through the open file spare a walk of its path; a file that cannot gets them by path below.
  bool timesSet = modifiedNs && !file_->setTimes(*modifiedNs, *modifiedNs);
  if (flush) failed = file_->flush();
  // The file is closed even when the flush failed, and the earlier error is the one reported.
  if (Status closed = file_->close(); !failed) failed = std::move(closed);
  if (failed) {
    abandon();
    return failed;
  }
  finished_ = true;
  // Times are a courtesy: a file whose times cannot be set is still complete.
  if (modifiedNs && !timesSet) (void)store_->setTimes(temporary_, *modifiedNs, *modifiedNs);
  return std::nullopt;
}

Status ReplacingFile::commit() {
  // This does not flush. A caller that needs the data on the disk before the rename calls
  // finish(true) first, and this call then passes straight through.
  if (auto failed = finish(false)) return failed;
  if (auto failed = store_->rename(temporary_, target_)) {
    abandon();
    return failed;
  }
  done_ = true;
  return std::nullopt;
}

Status ReplacingFile::keep() {
  if (auto failed = finish(true)) return failed;
  done_ = true;
  return std::nullopt;
}

void ReplacingFile::abandon() {
  if (done_) return;
  done_ = true;
  // The close comes before the removal because Windows can refuse to delete a file that is still
  // open.
  if (file_ && !finished_) (void)file_->close();
  (void)store_->remove(temporary_);
}

}  // namespace ferrywise::platform
