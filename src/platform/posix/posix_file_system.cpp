#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/unicode_case.h"
#include "base/utf16.h"

namespace ferrywise::platform::posix {
namespace {

// statfs magic numbers of kernel file systems that hold no user files.
constexpr unsigned long kPseudoMagics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x73636673,  // securityfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x0187,      // autofs
    0x42494e4d,  // binfmt_misc
    0xde5e81e4,  // efivarfs
    0xf97cff8c,  // selinuxfs
    0x6e736673,  // nsfs
    0x65735543,  // fusectl
    0x67596969,  // rpc_pipefs
};
constexpr unsigned long kTmpfsMagic = 0x01021994;

std::set<dev_t> readDevtmpfsDevices() {
  std::set<dev_t> devices;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    // id parent major:minor root mountpoint options ... - fstype source options
    auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string fsType;
    tail >> fsType;
    if (fsType != "devtmpfs") continue;
    std::istringstream head(line);
    std::string id, parent, device;
    head >> id >> parent >> device;
    unsigned major = 0, minor = 0;
    if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2) devices.insert(makedev(major, minor));
  }
  return devices;
}

EntryType typeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

Error offTheDrives(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    // The drive map takes no NUL (the host would cut the path there); the NUL is shown, not sent on.
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\u2400") : std::string(1, c);
    return Error(shown + ": путь содержит символ NUL", ErrorKind::NotFound);
  }
  return Error(std::string(path) + ": путь не относится ни к одному подключенному диску", ErrorKind::NotFound);
}

// A host name with a backslash cannot exist on Windows, and the core would read it as several elements.
bool windowsCanHoldName(std::string_view name) { return name.find('\\') == std::string_view::npos; }

// Windows names are Unicode; host bytes that are not UTF-8 name nothing the core could show, compare or
// write into an archive as UTF-8.
bool isUtf8(std::string_view name) {
  for (size_t pos = 0; pos < name.size();) {
    if (!nextUtf8(name, pos)) return false;
  }
  return true;
}

// Windows drops trailing dots and spaces of a path element.
std::string_view withoutTrailingDots(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// Closes the listing on every way out.
struct DirHandle {
  DIR* dir = nullptr;
  explicit DirHandle(DIR* d) : dir(d) {}
  ~DirHandle() {
    if (dir) closedir(dir);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
};

}  // namespace

ErrorKind kindOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::AccessDenied;
    case EEXIST:
    case ENOTEMPTY: return ErrorKind::AlreadyExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::NoSpace;
    case ECANCELED: return ErrorKind::Cancelled;
    default: return ErrorKind::Other;
  }
}

Error hostError(std::string_view path, int err) {
  return Error(std::string(path) + ": " + describeErrno(err), kindOfErrno(err), err);
}

std::string describeErrno(int err) {
  switch (err) {
    case ENOENT: return "не удается найти указанный файл или папку";
    case ENOTDIR: return "путь не является папкой";
    case EACCES:
    case EPERM: return "отказано в доступе";
    case ELOOP: return "слишком много уровней символических ссылок";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case EIO: return "ошибка ввода-вывода";
    case EEXIST: return "файл уже существует";
    case ENOTEMPTY: return "папка не пуста";
    case ENOSPC: return "недостаточно места на диске";
    case EDQUOT: return "превышена квота на диске";
    case EROFS: return "диск доступен только для чтения";
    default: return std::strerror(err);
  }
}

PosixFileSystem::PosixFileSystem(DriveMap drives) : drives_(std::move(drives)), devtmpfsDevices_(readDevtmpfsDevices()) {}

bool PosixFileSystem::isPseudoFileSystem(int dirFd) const {
  struct statfs info {};
  if (fstatfs(dirFd, &info) != 0) return false;
  auto magic = static_cast<unsigned long>(info.f_type);
  if (std::find(std::begin(kPseudoMagics), std::end(kPseudoMagics), magic) != std::end(kPseudoMagics)) return true;
  if (magic == kTmpfsMagic && !devtmpfsDevices_.empty()) {
    struct stat st {};
    if (fstat(dirFd, &st) == 0 && devtmpfsDevices_.count(st.st_dev)) return true;
  }
  return false;
}

Result<std::string> PosixFileSystem::resolve(std::string_view windowsPath) const {
  auto location = drives_.locate(windowsPath);
  if (!location) return offTheDrives(windowsPath);
  struct stat st {};
  std::string exact = *drives_.toHostPath(windowsPath);
  if (lstat(exact.c_str(), &st) == 0) return exact;

  std::string host = *drives_.root(location->letter);
  auto append = [&host](std::string_view name) {
    if (host.back() != '/') host += '/';
    host += name;
  };

  for (const auto& element : location->elements) {
    size_t mark = host.size();
    append(element);
    if (lstat(host.c_str(), &st) == 0) continue;
    host.resize(mark);
    DirHandle dir(opendir(host.empty() ? "/" : host.c_str()));
    if (!dir.dir) return hostError(windowsPath, errno);
    std::string_view wanted = withoutTrailingDots(element);
    std::string found;
    while (dirent* entry = readdir(dir.dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || !windowsCanHoldName(name) || !isUtf8(name)) continue;
      if (!equalFold(name, wanted) || found == wanted) continue;
      // An exact match of the trimmed name wins; among names that differ only in case (possible on the
      // host, never on Windows) the first in byte order does, so the choice does not depend on readdir.
      if (found.empty() || name == wanted || name < found) found = name;
    }
    if (found.empty()) return hostError(windowsPath, ENOENT);
    append(found);
  }
  return host;
}

Result<std::string> PosixFileSystem::openableHostPath(std::string_view windowsPath) const {
  // The exact case almost always exists; only a miss pays for the element-by-element search.
  auto exact = drives_.toHostPath(windowsPath);
  if (!exact) return offTheDrives(windowsPath);
  if (access(exact->c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR)) return *exact;
  return resolve(windowsPath);
}

Result<std::vector<DirEntry>> PosixFileSystem::listDirectory(std::string_view path) const {
  auto host = openableHostPath(path);
  if (!host) return host.error();
  int fd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return hostError(path, errno);
  DirHandle dir(fdopendir(fd));
  if (!dir.dir) {
    int err = errno;
    close(fd);
    return hostError(path, err);
  }
  std::vector<DirEntry> entries;
  if (isPseudoFileSystem(fd)) return entries;

  size_t notUtf8 = 0;
  errno = 0;
  while (dirent* raw = readdir(dir.dir)) {
    std::string_view name = raw->d_name;
    if (name == "." || name == ".." || !windowsCanHoldName(name)) continue;
    if (!isUtf8(name)) {
      ++notUtf8;
      continue;
    }
    DirEntry entry;
    entry.name = name;
    // Folders and links need no status call: their size is never used.
    if (raw->d_type == DT_DIR || raw->d_type == DT_LNK) {
      entry.type = raw->d_type == DT_DIR ? EntryType::Directory : EntryType::Symlink;
      entry.sizeKnown = true;
    } else {
      struct stat st {};
      if (fstatat(fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = typeOfMode(st.st_mode);
        entry.size = entry.type == EntryType::Directory ? 0 : static_cast<int64_t>(st.st_size);
        entry.sizeKnown = true;
      } else if (raw->d_type == DT_REG) {
        entry.type = EntryType::File;
      }
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  if (errno != 0) return hostError(path, errno);
  if (notUtf8 > 0) {
    // The folder, not the raw name, goes into the line: the terminal may not take those bytes either.
    std::string line = "Ferrywise: в папке " + std::string(path) + " пропущено имен не в кодировке UTF-8: " +
                       std::to_string(notUtf8) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<FileStatus> PosixFileSystem::statWith(std::string_view path, bool followLinks) const {
  auto host = openableHostPath(path);
  if (!host) return host.error();
  struct stat st {};
  int rc = followLinks ? ::stat(host->c_str(), &st) : ::lstat(host->c_str(), &st);
  if (rc != 0) return hostError(path, errno);
  FileStatus result;
  result.type = typeOfMode(st.st_mode);
  // Windows reports no size for a folder.
  result.size = result.type == EntryType::Directory ? 0 : static_cast<int64_t>(st.st_size);
  auto sinceEpoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  result.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
  return result;
}

Result<FileStatus> PosixFileSystem::linkStatus(std::string_view path) const { return statWith(path, false); }

Result<FileStatus> PosixFileSystem::status(std::string_view path) const { return statWith(path, true); }

}  // namespace ferrywise::platform::posix
