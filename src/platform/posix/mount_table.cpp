/*
 * Maps mount names to hive paths through small files, so the file system itself is the shared
 * state and processes need no lock between them. Adding, looking up and removing all pass the name
 * through entryPath, which makes spellings that differ in case meet on one file. An entry is
 * published by a hard link, read back whole and dropped by unlinking. The folder comes into being
 * with the first add, so until then a lookup or removal finds nothing mounted.
 */
#include "platform/posix/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/unicode_case.h"
#include "platform/posix/write_fully.h"

namespace ferrywise::platform::posix {
namespace {

// Every user's mounts meet in one folder, as they do in HKEY_USERS; the sticky bit keeps one user from
// removing another's entries.
Status ensureFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 01777) == 0) {
    ::chmod(folder.c_str(), 01777);  // past the umask
    return std::nullopt;
  }
  // A folder that is already there keeps the mode it has.
  if (errno == EEXIST) return std::nullopt;
  // ENOENT means that a parent is missing: the parents are made first and mkdir is tried again,
  // where EEXIST means that another process got there meanwhile.
  if (errno != ENOENT) return hostError(folder, errno);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
  if (ec) return hostError(folder, ec.value());
  if (::mkdir(folder.c_str(), 01777) != 0 && errno != EEXIST) return hostError(folder, errno);
  ::chmod(folder.c_str(), 01777);
  return std::nullopt;
}

Error notMounted(std::string_view name) {
  return Error("куст реестра \"" + std::string(name) + "\" не загружен", ErrorKind::NotFound);
}

}  // namespace

std::string MountTable::folderIn(std::string_view hostTempFolder) {
  std::string folder(hostTempFolder);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "ferrywise-hive-mounts";
}

std::optional<std::string> hostTempFolder(const PosixFileSystem& files, std::string_view windowsTemp) {
  if (windowsTemp.empty()) return std::nullopt;
  // The spelling found on the host wins; a folder that cannot be resolved still gets the path the
  // drive map gives it.
  if (auto host = files.resolve(windowsTemp)) return *host;
  return files.drives().toHostPath(windowsTemp);
}

Result<std::string> MountTable::entryPath(std::string_view name) const {
  if (name.empty()) return Error("пустое имя куста реестра");
  // One file name per case-blind name; bytes a file name cannot hold, and dots (".", ".." and the
  // temporary files below), are written as %XX.
  std::string file;
  // "App.Old" becomes "app%2Eold": the dot is 0x2E, written as its high and low four bits. '%'
  // itself becomes "%25", so an escaped name cannot meet one that was typed that way.
  for (char c : toLowerText(name)) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte >= 0x80) {
      file += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      file += '%';
      file += kHex[byte >> 4];
      file += kHex[byte & 0xF];
    }
  }
  return folder_ + "/" + file;
}

Status MountTable::add(std::string_view name, std::string_view hostHivePath) const {
  auto entry = entryPath(name);
  if (!entry) return entry.error();
  if (auto failed = ensureFolder(folder_)) return failed;

  // The entry appears whole or not at all: written under a private name, then linked, which fails when
  // the name is taken.
  std::string temp = folder_ + "/.new-XXXXXX";
  // mkostemp puts the real name into temp. Its leading dot keeps it apart from the entries, whose
  // dots are escaped.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return hostError(folder_, errno);
  std::string content(hostHivePath);
  int err = writeFully(fd, content);
  // close can report a write that failed late; an earlier error is kept, and either one prevents
  // the link.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::link(temp.c_str(), entry->c_str()) != 0) err = errno;
  ::unlink(temp.c_str());
  if (err == EEXIST) {
    return Error("имя \"" + std::string(name) + "\" уже занято другим кустом реестра", ErrorKind::AlreadyExists, err);
  }
  if (err != 0) return hostError(*entry, err);
  return std::nullopt;
}

Result<std::string> MountTable::lookup(std::string_view name) const {
  auto entry = entryPath(name);
  if (!entry) return entry.error();
  int fd = ::open(entry->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing table folder reads the same as a missing entry.
    if (errno == ENOENT || errno == ENOTDIR) return notMounted(name);
    return hostError(*entry, errno);
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return hostError(*entry, err);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Status MountTable::remove(std::string_view name) const {
  auto entry = entryPath(name);
  if (!entry) return entry.error();
  // This frees the name and leaves the hive file alone.
  if (::unlink(entry->c_str()) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return notMounted(name);
    return hostError(*entry, errno);
  }
  return std::nullopt;
}

}  // namespace ferrywise::platform::posix
