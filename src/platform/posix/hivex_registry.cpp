/*
 * Gives read-only access to registry keys stored in hive files on the host, through libhivex.
 * openKey turns a hive and key path into a host file plus the elements below that file's root,
 * gets an open handle from openHive and walks down to the node. The resulting HivexKey lists
 * subkeys and reads strings from that node. Keys in the same unchanged file share one OpenHive,
 * which closes when its last holder lets go, and its mutex guards the libhivex calls made on it.
 */
#include "platform/posix/hivex_registry.h"

#include <hivex.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "base/utf16.h"
#include "platform/posix/hivex_handle.h"

namespace ferrywise::platform::posix {
namespace {

std::string_view rootName(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::Users: return "HKEY_USERS";
  }
  return "";
}

// Empty elements are dropped, so leading, trailing and doubled backslashes do not matter:
// "\SOFTWARE\\Foo\" gives "SOFTWARE" and "Foo". An empty path gives no elements.
std::vector<std::string> splitKeyPath(std::string_view path) {
  std::vector<std::string> elements;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) elements.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return elements;
}

Error keyNotFound(std::string_view fullName) {
  return Error("не удается найти раздел реестра " + std::string(fullName), ErrorKind::NotFound);
}

Error damaged(std::string_view what, int err) {
  return Error(std::string(what) + ": куст реестра поврежден", ErrorKind::Other, err);
}

// The file's identity when it was opened: a handle is shared only while the file is unchanged.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // Device and inode catch a new file renamed over the path; size and modification time catch a
  // rewrite in place.
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// None when the file cannot be examined; openHive then shares no handle and leaves it to
// hivex_open to report the failure.
std::optional<FileStamp> stampOf(const std::string& hostFile) {
  struct stat st {};
  if (::stat(hostFile.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

struct HivexRegistry::OpenHive {
  HiveHandle handle;
  FileStamp stamp;
  // hivex promises nothing about concurrent use of one handle.
  std::mutex mutex;
};

namespace {

// A node number has meaning only within the handle it came from, so the key holds a share of the
// hive for as long as it lives. If the file is replaced meanwhile, this key goes on reading the
// old handle.
class HivexKey final : public RegistryKey {
 public:
  HivexKey(std::shared_ptr<HivexRegistry::OpenHive> hive, hive_node_h node, std::string fullName)
      : open_(std::move(hive)), node_(node), fullName_(std::move(fullName)) {}

  Result<std::vector<std::string>> subkeyNames() const override {
    std::lock_guard lock(open_->mutex);
    hive_h* hive = open_->handle.get();
    Owned<hive_node_h> children(hivex_node_children(hive, node_));
    if (!children) return damaged(fullName_, errno);
    std::vector<std::string> names;
    for (hive_node_h* child = children.get(); *child; ++child) {
      // A name that is not valid UTF-16 has no UTF-8 form to open it by; it is left out.
      Owned<char> name(hivex_node_name(hive, *child));
      if (name) names.emplace_back(name.get());
    }
    return names;
  }

  // The name is matched without regard to case and the first match decides: a value of another
  // type is an error, not a reason to search on. An expandable string is returned with its %NAME%
  // references as stored.
  Result<std::string> readString(std::string_view name) const override {
    std::lock_guard lock(open_->mutex);
    hive_h* hive = open_->handle.get();
    Owned<hive_value_h> values(hivex_node_values(hive, node_));
    if (!values) return damaged(fullName_, errno);
    for (hive_value_h* value = values.get(); *value; ++value) {
      Owned<char> key(hivex_value_key(hive, *value));
      if (!key || !equalFold(key.get(), name)) continue;
      uint32_t type = 0;
      size_t length = 0;
      Owned<char> data = valueData(hive, *value, type, length);
      if (!data) return damaged(fullName_, errno);
      if (type != hive_t_REG_SZ && type != hive_t_REG_EXPAND_SZ) {
        return Error("значение \"" + std::string(name) + "\" раздела " + fullName_ + " не является строкой");
      }
      return decodeRegistryString(std::string_view(data.get(), length));
    }
    return Error("не удается найти значение \"" + std::string(name) + "\" в разделе " + fullName_,
                 ErrorKind::NotFound);
  }

 private:
  std::shared_ptr<HivexRegistry::OpenHive> open_;
  hive_node_h node_;
  std::string fullName_;
};

}  // namespace

// An odd last byte is ignored and all trailing NULs are trimmed, since stored strings may have
// one, several or none; a NUL in the middle stays.
std::string decodeRegistryString(std::string_view utf16le) {
  std::vector<char16_t> units;
  units.reserve(utf16le.size() / 2);
  for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                          (static_cast<unsigned char>(utf16le[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();

  std::string out;
  out.reserve(units.size());
  auto put = [&out](char32_t cp) { appendUtf8(out, cp); };
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the extra increment skips the second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // An unpaired surrogate has no valid UTF-8 form, so the replacement character stands in for
      // it.
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

HivexRegistry::HivexRegistry(std::shared_ptr<const PosixFileSystem> files,
                             std::shared_ptr<const Environment> environment, std::shared_ptr<const MountTable> mounts)
    : files_(std::move(files)), environment_(std::move(environment)), mounts_(std::move(mounts)) {}

Result<std::unique_ptr<RegistryKey>> HivexRegistry::openKey(RegistryHive hive, std::string_view path) const {
  std::vector<std::string> elements = splitKeyPath(path);
  std::string fullName(rootName(hive));
  for (const auto& element : elements) fullName += "\\" + element;

  std::string shownFile;  // the hive file's Windows path, for messages
  std::string hostFile;
  // For HKEY_LOCAL_MACHINE\SOFTWARE\Foo this is 1 and the walk starts at "Foo"; for the current
  // user it stays 0, as the whole path lies inside the file.
  size_t below = 0;  // elements that name the hive rather than a key inside it
  if (hive == RegistryHive::Users) {
    if (elements.empty()) return keyNotFound(fullName);
    // Under HKEY_USERS the first element is looked up as a mount, which gives the host file
    // directly, with no Windows path to resolve.
    auto file = mounts_->lookup(elements[0]);
    if (!file) return Error::wrap("не удается открыть %s: %w", {fullName}, file.error());
    hostFile = *file;
    shownFile = files_->drives().toWindowsPath(hostFile).value_or(hostFile);
    below = 1;
  } else {
    if (hive == RegistryHive::LocalMachine) {
      // Of HKLM only the SOFTWARE hive is carried by an installation's files.
      if (elements.empty() || !equalFold(elements[0], "SOFTWARE")) return keyNotFound(fullName);
      shownFile = joinPath(environment_->systemDrive() + "\\", "Windows\\System32\\config\\SOFTWARE");
      below = 1;
    } else {
      std::string profile = environment_->userProfile();
      if (profile.empty()) return keyNotFound(fullName);
      shownFile = joinPath(profile, "NTUSER.DAT");
    }
    auto file = files_->resolve(shownFile);
    if (!file) return Error::wrap("не удается открыть %s: %w", {fullName}, file.error());
    hostFile = *file;
  }

  auto open = openHive(hostFile, shownFile);
  if (!open) return Error::wrap("не удается открыть %s: %w", {fullName}, open.error());
  std::shared_ptr<OpenHive> shared = std::move(*open);
  // openHive has already released the registry-wide lock, so walking one hive does not hold up
  // opening others.
  std::unique_lock lock(shared->mutex);
  hive_h* handle = shared->handle.get();
  hive_node_h node = hivex_root(handle);
  if (node == 0) return damaged(shownFile, errno);
  for (size_t i = below; i < elements.size(); ++i) {
    Owned<hive_node_h> children(hivex_node_children(handle, node));
    if (!children) return damaged(shownFile, errno);
    hive_node_h found = 0;
    for (hive_node_h* child = children.get(); *child && !found; ++child) {
      Owned<char> name(hivex_node_name(handle, *child));
      if (name && equalFold(name.get(), elements[i])) found = *child;
    }
    if (!found) return keyNotFound(fullName);
    node = found;
  }
  // Released before the hive's ownership moves into the key, while this function still surely
  // keeps the mutex alive.
  lock.unlock();
  return std::unique_ptr<RegistryKey>(std::make_unique<HivexKey>(std::move(shared), node, std::move(fullName)));
}

Result<std::shared_ptr<HivexRegistry::OpenHive>> HivexRegistry::openHive(const std::string& hostFile,
                                                                         const std::string& shownFile) const {
  // Taken before the file is opened: if the file is replaced in between, the older stamp fails the
  // next comparison and the hive is reopened. A stamp taken afterwards could pass old contents off
  // as current.
  auto stamp = stampOf(hostFile);
  // Held across the open as well, so two threads asking for the same file end up with one handle.
  std::lock_guard lock(openMutex_);
  if (auto it = open_.find(hostFile); it != open_.end()) {
    auto alive = it->second.lock();
    if (alive && stamp && alive->stamp == *stamp) return alive;
    // Only the map's weak reference goes; keys still using the old handle keep it open.
    open_.erase(it);
  }
  HiveHandle handle(hivex_open(hostFile.c_str(), 0));
  if (!handle) {
    int err = errno;
    // These codes mean the file could not be reached and are reported as such; any other failure
    // is taken as a damaged hive.
    if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM) return hostError(shownFile, err);
    return damaged(shownFile, err);
  }
  auto opened = std::make_shared<OpenHive>();
  opened->handle = std::move(handle);
  opened->stamp = stamp.value_or(FileStamp{});
  // Entries of hives no longer open are dropped as new ones come, so the map stays as small as what is open.
  for (auto it = open_.begin(); it != open_.end();) it = it->second.expired() ? open_.erase(it) : std::next(it);
  open_[hostFile] = opened;
  return opened;
}

}  // namespace ferrywise::platform::posix
