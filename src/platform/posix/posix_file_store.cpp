#include "platform/posix/posix_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "platform/posix/write_fully.h"
#include "platform/unicode_case.h"

namespace ferrywise::platform::posix {
namespace {

// describeErrno has no words for these, and a copy meets them.
Error storeError(std::string_view path, int err) {
  if (err == EISDIR) return Error(std::string(path) + ": указанный путь является папкой", ErrorKind::Other, err);
  // The NoSpace kind groups this with a full disk: the target cannot hold the file.
  if (err == EFBIG) return Error(std::string(path) + ": файл слишком велик", ErrorKind::NoSpace, err);
  return hostError(path, err);
}

Error offTheDrives(std::string_view path) {
  return Error(std::string(path) + ": путь не относится ни к одному подключенному диску", ErrorKind::NotFound);
}

// ENOTDIR belongs here because an element in the middle of the path is a file, so nothing can
// exist below it.
bool missing(int err) { return err == ENOENT || err == ENOTDIR; }

FileInfo infoFrom(const struct stat& st) {
  FileInfo info;
  // What st_size holds for a folder depends on the file system, so folders report 0.
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Device and inode together name the file itself, so two hard links to it have equal identities.
  info.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return info;
}

// Windows drops trailing dots and spaces of a path element, when looking it up and when creating it.
std::string_view withoutTrailingDots(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

void append(std::string& host, std::string_view name) {
  if (host.empty() || host.back() != '/') host += '/';
  host += name;
}

// "/mnt/c" gives "/mnt", "/mnt" gives "/", and "/" gives itself; a name without a slash gives ".".
// Loops that climb with this must therefore stop at "/" and ".".
std::string hostParent(const std::string& host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct timespec toTimespec(int64_t ns) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Division rounds toward zero, but tv_nsec must not be negative. For -1'500'000'000 the parts
  // are -1 and -500'000'000, which become -2 seconds and 500'000'000 nanoseconds.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// Owns the descriptor and closes it on destruction; a copy would close the same number twice, so
// copying is deleted.
class PosixReadFile final : public ReadFile {
 public:
  PosixReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadFile() override { ::close(fd_); }
  PosixReadFile(const PosixReadFile&) = delete;
  PosixReadFile& operator=(const PosixReadFile&) = delete;

  Result<FileInfo> info() const override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return storeError(path_, errno);
    FileInfo info = infoFrom(st);
    // Each successful query refreshes both remembered values, which PosixWriteFile::copyFrom uses
    // to choose the kernel's copy and to recognise the end of the file.
    regular_ = S_ISREG(st.st_mode) ? 1 : 0;
    size_ = static_cast<int64_t>(st.st_size);
    return info;
  }

  Result<size_t> read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      // A short count is passed on as it is, and 0 means the end of the file for a buffer that is
      // not empty.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return storeError(path_, errno);
    }
  }

  Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override {
    if (offset < 0) return Error(path_ + ": неверное смещение", ErrorKind::Other, EINVAL);
    for (;;) {
      // pread leaves the file position alone, so these reads can be mixed with read() without
      // disturbing its sequence.
      ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return storeError(path_, errno);
    }
  }

  int fd() const { return fd_; }
  // The size at the last status query.
  int64_t size() const { return size_; }
  // Only regular files are sure to give the kernel's copy what read() would give.
  bool regular() const {
    // If the query fails, regular_ stays -1: the answer is false and the next call asks again.
    if (regular_ < 0) (void)info();
    return regular_ == 1;
  }

 private:
  int fd_;
  std::string path_;
  mutable int regular_ = -1;  // unknown until the first status query
  mutable int64_t size_ = 0;
};

class PosixWriteFile final : public WriteFile {
 public:
  PosixWriteFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // An error from this close is lost; a caller that needs to know must call close() first, which
  // sets fd_ to -1.
  ~PosixWriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWriteFile(const PosixWriteFile&) = delete;
  PosixWriteFile& operator=(const PosixWriteFile&) = delete;

  Status write(std::string_view data) override {
    if (int err = writeFully(fd_, data)) return storeError(path_, err);
    return std::nullopt;
  }

  // Moves one chunk of at most buffer.size() bytes and reports which side failed or that the
  // source has ended. The kernel's copy is tried first; once it proves unusable, this file stays
  // with the buffer for its later chunks.
  ChunkCopy copyFrom(ReadFile& source, std::span<char> buffer) override {
    auto* posixSource = dynamic_cast<PosixReadFile*>(&source);
    if (!kernelCopy_ || !posixSource || !posixSource->regular()) return copyThroughBuffer(source, *this, buffer);
    for (;;) {
      // The null offsets make the kernel use and advance both file positions, so a switch to the
      // buffer goes on exactly where the kernel stopped.
      ssize_t n = copy_file_range(posixSource->fd(), nullptr, fd_, nullptr, buffer.size(), 0);
      if (n > 0) {
        kernelCopied_ += n;
        ChunkCopy step;
        step.bytes = static_cast<size_t>(n);
        return step;
      }
      if (n == 0) {
        // With a size of 100 and 60 bytes copied, 0 is not yet believed and read() is asked. The
        // count belongs to the target, so it matches the size only when one source is copied from
        // its start.
        if (kernelCopied_ >= posixSource->size()) {
          ChunkCopy step;
          step.endOfFile = true;
          return step;
        }
        // Some file systems answer 0 where read() would give data; read() has the last word on a short file.
        kernelCopy_ = false;
        return copyThroughBuffer(source, *this, buffer);
      }
      if (errno == EINTR) continue;
      // These errors can only concern the target, so they are reported as write errors without a
      // second attempt.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        ChunkCopy step;
        step.writeError = storeError(path_, errno);
        return step;
      }
      // Unsupported here, or a failure whose side only read() and write() can tell.
      kernelCopy_ = false;
      return copyThroughBuffer(source, *this, buffer);
    }
  }

  Status setTimes(int64_t accessNs, int64_t modifiedNs) override {
    // A later write would move the modification time again, so the times must be set after the
    // last one.
    struct timespec times[2] = {toTimespec(accessNs), toTimespec(modifiedNs)};
    if (::futimens(fd_, times) != 0) return storeError(path_, errno);
    return std::nullopt;
  }

  Status flush() override {
    // As FlushFileBuffers does on Windows: the copy is on the disk before its times say it is complete.
    if (::fsync(fd_) != 0) return storeError(path_, errno);
    return std::nullopt;
  }

  Status close() override {
    if (fd_ < 0) return std::nullopt;
    int rc = ::close(fd_);
    // Linux gives up the descriptor even when close fails, and the number may soon belong to
    // another file. It is forgotten before the result is judged, and EINTR counts as closed.
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return storeError(path_, errno);
    return std::nullopt;
  }

 private:
  int fd_;
  std::string path_;
  bool kernelCopy_ = true;
  int64_t kernelCopied_ = 0;
};

}  // namespace

PosixFileStore::PosixFileStore(std::shared_ptr<const PosixFileSystem> files) : files_(std::move(files)) {}

// Finds the entry itself without following a final link, so a link whose target is gone still
// counts as existing.
Result<std::string> PosixFileStore::existingHostPath(std::string_view path) const {
  auto exact = files_->drives().toHostPath(path);
  if (!exact) return offTheDrives(path);
  struct stat st {};
  // A failure other than a missing path returns the exact spelling, and the caller's own system
  // call then meets the error.
  if (lstat(exact->c_str(), &st) == 0 || !missing(errno)) return *exact;
  // The remembered folder names answer the common miss, a file not yet copied, without listing its folder.
  auto host = creatableHostPath(path, true);
  if (!host) return host;
  if (lstat(host->c_str(), &st) != 0) return storeError(path, errno);
  return host;
}

// Three answers are possible: no value when the folder cannot be read as given, an empty string
// when it lacks the name, and otherwise the host's spelling. A remembered name may outlive its
// file, so callers that need the file to exist must check.
std::optional<std::string> PosixFileStore::findCaseBlind(const std::string& hostDir, std::string_view name) const {
  struct stat st {};
  if (::stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::string folded = toLowerText(name);
  {
    std::lock_guard lock(namesMutex_);
    auto it = names_.find(hostDir);
    // A change while this store is creating entries there is taken for its own; they are added as made.
    if (it != names_.end() && (it->second.creating > 0 || sameTime(it->second.changed, st.st_mtim))) {
      auto hit = it->second.byFolded.find(folded);
      return hit == it->second.byFolded.end() ? std::string() : hit->second;
    }
  }
  // Listed without the lock, so that workers in other folders do not wait for this one.
  std::unordered_map<std::string, std::string> listed;
  DIR* dir = opendir(hostDir.c_str());
  if (!dir) return std::nullopt;
  while (dirent* raw = readdir(dir)) {
    std::string_view found = raw->d_name;
    // A backslash separates elements in a Windows path, so a host name that contains one cannot be
    // asked for.
    if (found == "." || found == ".." || found.find('\\') != std::string_view::npos) continue;
    // "Readme." and "README" share the key "readme"; the second wins, as 'E' sorts before 'e'.
    auto [slot, added] = listed.emplace(toLowerText(withoutTrailingDots(found)), found);
    // Among names that differ only in case (possible on the host, never on Windows) the first in byte
    // order wins, as in PosixFileSystem::resolve.
    if (!added && found < slot->second) slot->second = found;
  }
  closedir(dir);
  auto hit = listed.find(folded);
  std::string answer = hit == listed.end() ? std::string() : hit->second;

  std::lock_guard lock(namesMutex_);
  // The limit bounds memory by dropping all folders at once. Creations under way may lose their
  // entry, which endCreate allows for.
  if (names_.size() >= 4096) names_.clear();
  FolderNames& entry = names_[hostDir];
  // Names this store created meanwhile stay: the listing may have been read before they were made.
  for (auto& [key, value] : listed) entry.byFolded.insert_or_assign(key, std::move(value));
  // This time was read before the listing, so a change made during the listing leaves an older
  // time here and a later lookup lists the folder again.
  entry.changed = st.st_mtim;
  return answer;
}

// While the count is above zero, a new modification time does not make findCaseBlind list the
// folder again. A folder not yet remembered has nothing to keep.
void PosixFileStore::beginCreate(const std::string& hostPath) const {
  std::lock_guard lock(namesMutex_);
  auto it = names_.find(hostParent(hostPath));
  if (it != names_.end()) ++it->second.creating;
}

// Must follow beginCreate on failure too, or the count stays up and changes by other programs go
// unnoticed in that folder.
void PosixFileStore::endCreate(const std::string& hostPath, bool created) const {
  std::string dir = hostParent(hostPath);
  // For "/mnt/c/a.txt" the folder has 6 characters and the slash is skipped as well; for "/a.txt"
  // the folder is the slash, so nothing more is skipped.
  std::string name = hostPath.substr(dir.size() + (dir == "/" ? 0 : 1));
  struct stat st {};
  bool changed = created && ::stat(dir.c_str(), &st) == 0;
  std::lock_guard lock(namesMutex_);
  auto it = names_.find(dir);
  if (it == names_.end()) return;
  // The entry may have been dropped or listed afresh since beginCreate, with a count that starts
  // at zero.
  if (it->second.creating > 0) --it->second.creating;
  if (created) it->second.byFolded.emplace(toLowerText(name), name);
  // Taking over the new time keeps this store's own creation from causing another listing.
  if (changed) it->second.changed = st.st_mtim;
}

// Gives the host path where the file is or would be created, so missing elements are no error.
// With exactMissing the caller states that the given spelling has already failed, which saves one
// lstat.
Result<std::string> PosixFileStore::creatableHostPath(std::string_view path, bool exactMissing) const {
  const DriveMap& drives = files_->drives();
  auto location = drives.locate(path);
  if (!location) return offTheDrives(path);
  std::string host = *drives.root(location->letter);
  const auto& elements = location->elements;
  if (elements.empty()) return host;

  // The common cases first: the element exists as given, or its folder does.
  std::string parent = host;
  for (size_t i = 0; i + 1 < elements.size(); ++i) append(parent, elements[i]);
  std::string_view leaf = withoutTrailingDots(elements.back());
  struct stat st {};
  if (!exactMissing) {
    std::string exact = parent;
    append(exact, elements.back());
    if (lstat(exact.c_str(), &st) == 0) return exact;
  }
  // An empty answer settles the matter too: the folder is there and the leaf is new. No value
  // means that the folder is not there as spelled, and the walk below takes over.
  if (auto found = findCaseBlind(parent, leaf)) {
    append(parent, found->empty() ? leaf : std::string_view(*found));
    return parent;
  }

  // For C:\Data\New\a.txt on a host that has just "data" under the root, the first element is
  // matched to "data" and the rest is appended as given.
  for (size_t i = 0; i < elements.size(); ++i) {
    size_t mark = host.size();
    append(host, elements[i]);
    if (lstat(host.c_str(), &st) == 0) continue;
    host.resize(mark);
    auto found = findCaseBlind(host.empty() ? "/" : host, withoutTrailingDots(elements[i]));
    if (found && !found->empty()) {
      append(host, *found);
      continue;
    }
    for (size_t j = i; j < elements.size(); ++j) append(host, withoutTrailingDots(elements[j]));
    break;
  }
  return host;
}

Result<int> PosixFileStore::openDescriptor(std::string_view path, int flags) const {
  auto exact = files_->drives().toHostPath(path);
  if (!exact) return offTheDrives(path);
  int fd = ::open(exact->c_str(), flags);
  if (fd < 0 && missing(errno)) {
    auto host = files_->resolve(path);
    if (!host) return host.error();
    fd = ::open(host->c_str(), flags);
  }
  return fd;
}

Result<std::unique_ptr<ReadFile>> PosixFileStore::openRead(std::string_view path) const {
  auto fd = openDescriptor(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return fd.error();
  if (*fd < 0) return storeError(path, errno);
  return std::unique_ptr<ReadFile>(std::make_unique<PosixReadFile>(*fd, std::string(path)));
}

Result<std::unique_ptr<ReadFile>> PosixFileStore::openReadNoFollow(std::string_view path) const {
  // O_NONBLOCK: a pipe put in the file's place would otherwise hold the open until someone writes to it; on a
  // plain file it changes nothing.
  auto fd = openDescriptor(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return fd.error();
  if (*fd < 0) return errno == ELOOP ? linkNotOpened(path) : storeError(path, errno);
  auto file = std::make_unique<PosixReadFile>(*fd, std::string(path));
  struct stat st {};
  if (fstat(*fd, &st) != 0) return storeError(path, errno);
  if (S_ISDIR(st.st_mode)) return storeError(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return notPlainFile(path);
  return std::unique_ptr<ReadFile>(std::move(file));
}

// Follows links, unlike existingHostPath, so size and identity are those of the file a link leads
// to.
Status PosixFileStore::statOf(std::string_view path, struct stat& st) const {
  auto exact = files_->drives().toHostPath(path);
  if (!exact) return offTheDrives(path);
  if (::stat(exact->c_str(), &st) != 0) {
    if (!missing(errno)) return storeError(path, errno);
    auto host = creatableHostPath(path, true);
    if (!host) return host.error();
    // The same host path again: the lookup found no other spelling, so it is missing (the common case of a
    // target not yet written).
    if (*host == *exact) return storeError(path, ENOENT);
    if (::stat(host->c_str(), &st) != 0) return storeError(path, errno);
  }
  return std::nullopt;
}

Result<FileIdentity> PosixFileStore::identity(std::string_view path) const {
  struct stat st {};
  if (auto failed = statOf(path, st)) return *failed;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Result<FileInfo> PosixFileStore::infoOf(std::string_view path) const {
  struct stat st {};
  if (auto failed = statOf(path, st)) return *failed;
  return infoFrom(st);
}

Status PosixFileStore::createDirectories(std::string_view path) const {
  auto exact = files_->drives().toHostPath(path);
  if (!exact) return offTheDrives(path);
  struct stat st {};
  if (::stat(exact->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  auto host = creatableHostPath(path);
  if (!host) return host.error();
  if (::stat(host->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return storeError(path, ENOTDIR);
  }
  // The missing folders from the top down; another worker may make any of them meanwhile.
  std::vector<std::string> toMake;
  // With only /mnt/c present, /mnt/c/a/b collects "/mnt/c/a/b" and "/mnt/c/a". The loop ends with
  // st describing /mnt/c, which the next check needs to be a folder.
  for (std::string folder = *host; ::stat(folder.c_str(), &st) != 0; folder = hostParent(folder)) {
    if (!missing(errno)) return storeError(path, errno);
    toMake.push_back(folder);
    if (folder == "/" || folder == ".") break;
  }
  if (!toMake.empty() && !S_ISDIR(st.st_mode)) return storeError(path, ENOTDIR);
  for (auto it = toMake.rbegin(); it != toMake.rend(); ++it) {
    beginCreate(*it);
    bool made = ::mkdir(it->c_str(), 0777) == 0;
    // endCreate makes system calls of its own, so errno is saved before it.
    int err = errno;
    endCreate(*it, made);
    if (made) continue;
    // Losing the race to another worker is success as long as a folder now stands there.
    if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return storeError(path, err == EEXIST ? ENOTDIR : err);
  }
  return std::nullopt;
}

Result<std::unique_ptr<WriteFile>> PosixFileStore::createOrTruncate(std::string_view path, uint32_t permissions) const {
  auto host = creatableHostPath(path);
  if (!host) return host.error();
  beginCreate(*host);
  // The permissions, less the umask, apply to a new file; one that already exists is emptied and
  // keeps its mode.
  int fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permissions & 07777));
  int err = errno;
  endCreate(*host, fd >= 0);
  if (fd < 0) return storeError(path, err);
  return std::unique_ptr<WriteFile>(std::make_unique<PosixWriteFile>(fd, std::string(path)));
}

Status PosixFileStore::setTimes(std::string_view path, int64_t accessNs, int64_t modifiedNs) const {
  auto exact = files_->drives().toHostPath(path);
  if (!exact) return offTheDrives(path);
  struct timespec times[2] = {toTimespec(accessNs), toTimespec(modifiedNs)};
  if (utimensat(AT_FDCWD, exact->c_str(), times, 0) == 0) return std::nullopt;
  if (!missing(errno)) return storeError(path, errno);
  auto host = existingHostPath(path);
  if (!host) return host.error();
  if (utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) return storeError(path, errno);
  return std::nullopt;
}

void PosixFileStore::forget(const std::string& hostPath) const {
  std::string dir = hostParent(hostPath);
  std::string name = hostPath.substr(dir.size() + (dir == "/" ? 0 : 1));
  std::lock_guard lock(namesMutex_);
  auto it = names_.find(dir);
  if (it == names_.end()) return;
  auto hit = it->second.byFolded.find(toLowerText(withoutTrailingDots(name)));
  // The key may belong to another file whose name differs only in case, so the spelling must match
  // as well.
  if (hit != it->second.byFolded.end() && hit->second == name) it->second.byFolded.erase(hit);
}

Status PosixFileStore::remove(std::string_view path) const {
  auto host = existingHostPath(path);
  if (!host) return host.error();
  struct stat st {};
  if (lstat(host->c_str(), &st) != 0) return storeError(path, errno);
  // lstat does not follow links, so a link to a folder is unlinked itself and its target stays. A
  // real folder must be empty for rmdir to succeed.
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(host->c_str()) : ::unlink(host->c_str());
  if (rc != 0) return storeError(path, errno);
  forget(*host);
  return std::nullopt;
}

Status PosixFileStore::rename(std::string_view from, std::string_view to) const {
  // The source is usually named exactly (a file this program just wrote): try that before looking it up.
  auto source = files_->drives().toHostPath(from);
  if (!source) return offTheDrives(from);
  // If the target exists under another case, its host spelling is used and that file is replaced,
  // so no second one appears beside it.
  auto target = creatableHostPath(to);
  if (!target) return target.error();
  beginCreate(*target);
  bool moved = ::rename(source->c_str(), target->c_str()) == 0;
  int err = errno;
  if (!moved && missing(err)) {
    if (auto found = existingHostPath(from)) {
      source = *found;
      moved = ::rename(source->c_str(), target->c_str()) == 0;
      err = errno;
    }
  }
  // One call closes the bracket for both attempts, and it must come before forget: after a move
  // within one folder it accepts the folder's new time, and without forget the old name would
  // still be answered.
  endCreate(*target, moved);
  if (!moved) return storeError(to, err);
  forget(*source);
  return std::nullopt;
}

Result<int64_t> PosixFileStore::availableBytes(std::string_view path) const {
  auto host = existingHostPath(path);
  if (!host) return host.error();
  struct statvfs vfs {};
  if (::statvfs(host->c_str(), &vfs) != 0) return storeError(path, errno);
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000 blocks
  // of 4096 bytes are 4'096'000 bytes.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

Result<std::string> PosixFileStore::createPrivateDirectory(std::string_view parent, std::string_view prefix) const {
  auto host = existingHostPath(parent);
  if (!host) return host.error();
  std::string pattern = *host;
  append(pattern, std::string(prefix) + "XXXXXX");
  beginCreate(pattern);
  // mkdtemp writes the chosen name into pattern. beginCreate used just the parent, so the unfilled
  // name did no harm there, while endCreate records the real one.
  bool made = ::mkdtemp(pattern.data()) != nullptr;  // mode 0700
  int err = errno;
  endCreate(pattern, made);
  if (!made) return storeError(parent, err);
  return joinPath(parent, pattern.substr(pattern.find_last_of('/') + 1));
}

Status PosixFileStore::flushVolumesOf(const std::vector<std::string>& paths) const {
  // One syncfs per host file system; the nearest existing folder of each path tells which one holds it.
  std::set<std::string> folders;
  for (const auto& path : paths) folders.insert(directoryPart(path));
  std::set<dev_t> flushed;
  for (const auto& folder : folders) {
    auto host = creatableHostPath(folder);
    if (!host) return host.error();
    std::string existing = *host;
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0 && existing != "/" && existing != ".") existing = hostParent(existing);
    // Three files in two folders of one device cost a single syncfs, as the second folder finds
    // its device already in the set.
    if (!flushed.insert(st.st_dev).second) continue;
    int fd = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return storeError(folder, errno);
    int rc = ::syncfs(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return storeError(folder, err);
  }
  return std::nullopt;
}

// Tells whether path lies under base by its text and passes through no link on the way down. The
// base itself may be a link; below it a link gives false wherever it points.
Result<bool> PosixFileStore::staysInside(std::string_view base, std::string_view path) const {
  if (!isWithin(base, path)) return false;
  auto below = relativePath(base, path);
  if (!below) return below.error();
  if (*below == ".") return true;
  auto host = existingHostPath(base);
  // Nothing below a folder that does not exist yet can be a link.
  if (!host) return host.error().kind() == ErrorKind::NotFound ? Result<bool>(true) : Result<bool>(host.error());
  std::string current = *host;
  std::string_view rest = *below;
  while (!rest.empty()) {
    // "a\b" is taken as "a" and then "b"; without a further backslash the rest becomes empty and
    // the loop ends after this element.
    size_t cut = rest.find('\\');
    std::string_view element = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    std::string next = current;
    append(next, element);
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0) {
      if (!missing(errno)) return storeError(path, errno);
      auto found = findCaseBlind(current, withoutTrailingDots(element));
      // Nothing there yet: what is created below cannot be a link.
      if (!found || found->empty()) return true;
      next = current;
      append(next, *found);
      if (lstat(next.c_str(), &st) != 0) {
        // A remembered name that another program removed meanwhile: missing, like the rest below it.
        if (missing(errno)) return true;
        return storeError(path, errno);
      }
    }
    // The check comes before descending, so the next lstat never reaches through a link found
    // here.
    if (S_ISLNK(st.st_mode)) return false;
    current = std::move(next);
  }
  return true;
}

}  // namespace ferrywise::platform::posix
