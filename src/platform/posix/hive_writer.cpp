#include "platform/posix/hive_writer.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/unicode_case.h"
#include "platform/posix/write_fully.h"
#include "base/utf16.h"
#include "platform/posix/hivex_handle.h"

namespace ferrywise::platform::posix {
namespace {

constexpr size_t kBlockSize = 4096;
constexpr size_t kBinHeaderSize = 0x20;

// Key flags of the hive's root.
constexpr uint16_t kKeyHiveEntry = 0x0004;
constexpr uint16_t kKeyNoDelete = 0x0008;
constexpr uint16_t kKeyCompressedName = 0x0020;

constexpr uint32_t kNoCell = 0xFFFFFFFF;
constexpr uint32_t kKeyAllAccess = 0x000F003F;
constexpr uint32_t kKeyRead = 0x00020019;
constexpr uint8_t kContainerInherit = 0x02;

void put16(std::string& buf, size_t at, uint16_t v) {
  buf[at] = static_cast<char>(v & 0xFF);
  buf[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& buf, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put64(std::string& buf, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) buf[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get32(const std::string& buf, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(buf[at + static_cast<size_t>(i)]);
  return v;
}

uint64_t fileTimeNow() {
  constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return kUnixEpochInFileTime + static_cast<uint64_t>(now.tv_sec) * 10000000ULL +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

// A SID with the NT or world authority: S-1-<authority>-<sub>...
std::string sid(uint8_t authority, std::initializer_list<uint32_t> subAuthorities) {
  std::string out(8 + 4 * subAuthorities.size(), '\0');
  out[0] = 1;
  out[1] = static_cast<char>(subAuthorities.size());
  out[7] = static_cast<char>(authority);
  size_t at = 8;
  for (uint32_t sub : subAuthorities) {
    put32(out, at, sub);
    at += 4;
  }
  return out;
}

std::string allowAce(uint32_t mask, const std::string& who) {
  std::string ace(8, '\0');
  ace[0] = 0;  // ACCESS_ALLOWED_ACE_TYPE
  ace[1] = static_cast<char>(kContainerInherit);
  put16(ace, 2, static_cast<uint16_t>(8 + who.size()));
  put32(ace, 4, mask);
  return ace + who;
}

// Owner Administrators, group SYSTEM; SYSTEM and Administrators have full control, everyone may read.
// Inherited by every key added below the root.
std::string securityDescriptor() {
  const std::string system = sid(5, {18});
  const std::string admins = sid(5, {32, 544});
  const std::string everyone = sid(1, {0});
  std::string aces = allowAce(kKeyAllAccess, system) + allowAce(kKeyAllAccess, admins) + allowAce(kKeyRead, everyone);
  std::string acl(8, '\0');
  acl[0] = 2;  // ACL_REVISION
  put16(acl, 2, static_cast<uint16_t>(8 + aces.size()));
  put16(acl, 4, 3);
  acl += aces;

  constexpr uint16_t kDaclPresent = 0x0004;
  constexpr uint16_t kSelfRelative = 0x8000;
  std::string sd(20, '\0');
  sd[0] = 1;  // SECURITY_DESCRIPTOR_REVISION
  put16(sd, 2, kDaclPresent | kSelfRelative);
  const uint32_t daclAt = 20;
  const uint32_t ownerAt = daclAt + static_cast<uint32_t>(acl.size());
  const uint32_t groupAt = ownerAt + static_cast<uint32_t>(admins.size());
  put32(sd, 4, ownerAt);
  put32(sd, 8, groupAt);
  put32(sd, 12, 0);  // no SACL
  put32(sd, 16, daclAt);
  return sd + acl + admins + system;
}

size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

Error hivexError(std::string_view what, int err) {
  return Error(std::string(what) + ": " + describeErrno(err), kindOfErrno(err), err);
}


// A name beside `path` that no other writer in this or another process picks at the same time.
std::string siblingTempName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".ferrywise-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

}  // namespace

std::string emptyHiveImage() {
  const std::string rootName = "ROOT";
  const std::string descriptor = securityDescriptor();
  const size_t nkSize = roundUp8(0x50 + rootName.size());
  const size_t skSize = roundUp8(0x18 + descriptor.size());
  // Cell offsets count from the start of the first bin.
  const uint32_t nkAt = kBinHeaderSize;
  const uint32_t skAt = nkAt + static_cast<uint32_t>(nkSize);
  const uint32_t freeAt = skAt + static_cast<uint32_t>(skSize);
  const uint64_t now = fileTimeNow();

  std::string image(2 * kBlockSize, '\0');

  // Base block. Equal sequence numbers mark the hive as cleanly written.
  image.replace(0, 4, "regf");
  put32(image, 0x04, 1);
  put32(image, 0x08, 1);
  put64(image, 0x0C, now);
  put32(image, 0x14, 1);  // major version
  put32(image, 0x18, 5);  // minor version
  put32(image, 0x1C, 0);  // primary file
  put32(image, 0x20, 1);  // direct memory load
  put32(image, 0x24, nkAt);
  put32(image, 0x28, static_cast<uint32_t>(kBlockSize));
  put32(image, 0x2C, 1);  // clustering factor
  uint32_t checksum = 0;
  for (size_t at = 0; at < 0x1FC; at += 4) checksum ^= get32(image, at);
  // Windows never stores these two values as a checksum.
  if (checksum == 0xFFFFFFFF) checksum = 0xFFFFFFFE;
  if (checksum == 0) checksum = 1;
  put32(image, 0x1FC, checksum);

  const size_t bin = kBlockSize;
  image.replace(bin, 4, "hbin");
  put32(image, bin + 0x04, 0);
  put32(image, bin + 0x08, static_cast<uint32_t>(kBlockSize));
  put64(image, bin + 0x14, now);

  // Root key: no parent, subkeys or values yet.
  const size_t nk = bin + nkAt;
  put32(image, nk, static_cast<uint32_t>(-static_cast<int32_t>(nkSize)));
  image.replace(nk + 0x04, 2, "nk");
  put16(image, nk + 0x06, kKeyHiveEntry | kKeyNoDelete | kKeyCompressedName);
  put64(image, nk + 0x08, now);
  put32(image, nk + 0x14, kNoCell);
  put32(image, nk + 0x20, kNoCell);
  put32(image, nk + 0x24, kNoCell);
  put32(image, nk + 0x2C, kNoCell);
  put32(image, nk + 0x30, skAt);
  put32(image, nk + 0x34, kNoCell);
  put16(image, nk + 0x4C, static_cast<uint16_t>(rootName.size()));
  image.replace(nk + 0x50, rootName.size(), rootName);

  // The one security cell: its list of security cells is itself alone.
  const size_t sk = bin + skAt;
  put32(image, sk, static_cast<uint32_t>(-static_cast<int32_t>(skSize)));
  image.replace(sk + 0x04, 2, "sk");
  put32(image, sk + 0x08, skAt);
  put32(image, sk + 0x0C, skAt);
  put32(image, sk + 0x10, 1);
  put32(image, sk + 0x14, static_cast<uint32_t>(descriptor.size()));
  image.replace(sk + 0x18, descriptor.size(), descriptor);

  // The rest of the bin is one free cell (a positive size).
  put32(image, bin + freeAt, static_cast<uint32_t>(kBlockSize - freeAt));
  return image;
}

Status writeEmptyHive(const std::string& hostPath) {
  // Written aside and renamed over the target, for the same reason as HiveEditor::commit.
  std::string temp = siblingTempName(hostPath);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return hostError(hostPath, errno);
  const std::string image = emptyHiveImage();
  int err = writeFully(fd, image);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), hostPath.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return hostError(hostPath, err);
  }
  return std::nullopt;
}

Result<HiveEditor> HiveEditor::open(const std::string& hostPath) {
  hive_h* hive = hivex_open(hostPath.c_str(), HIVEX_OPEN_WRITE);
  if (!hive) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM) return hostError(hostPath, err);
    return Error(hostPath + ": файл не является кустом реестра или поврежден", ErrorKind::Other, err);
  }
  return HiveEditor(hive, hostPath);
}

Result<HiveEditor> HiveEditor::create(const std::string& hostPath) {
  // libhivex cannot start a hive, only open one: an empty one is written aside, opened and unlinked at
  // once (an editor holds the whole hive in memory), so nothing is left behind whatever happens next.
  std::string scratch = siblingTempName(hostPath);
  if (auto failed = writeEmptyHive(scratch)) return *failed;
  hive_h* hive = hivex_open(scratch.c_str(), HIVEX_OPEN_WRITE);
  int err = errno;
  ::unlink(scratch.c_str());
  if (!hive) return hivexError(hostPath, err);
  return HiveEditor(hive, hostPath);
}

HiveEditor::HiveEditor(HiveEditor&& other) noexcept : hive_(other.hive_), path_(std::move(other.path_)) {
  other.hive_ = nullptr;
}

HiveEditor::~HiveEditor() {
  if (hive_) hivex_close(hive_);
}

HiveEditor::Node HiveEditor::root() const { return hivex_root(hive_); }

// 0 when `parent` has no child of that name.
Result<HiveEditor::Node> HiveEditor::childNamed(Node parent, std::string_view name) {
  // hivex's own lookup folds ASCII letters only.
  Owned<hive_node_h> children(hivex_node_children(hive_, parent));
  if (!children) return hivexError(path_, errno);
  for (hive_node_h* child = children.get(); *child; ++child) {
    Owned<char> childName(hivex_node_name(hive_, *child));
    if (childName && equalFold(childName.get(), name)) return Node{*child};
  }
  return Node{0};
}

Result<HiveEditor::Node> HiveEditor::ensureKey(std::string_view path) { return walkKey(path, true); }

Result<HiveEditor::Node> HiveEditor::findKey(std::string_view path) { return walkKey(path, false); }

Result<HiveEditor::Node> HiveEditor::walkKey(std::string_view path, bool create) {
  Node node = root();
  if (node == 0) return hivexError(path_, errno);
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty()) continue;

    auto found = childNamed(node, element);
    if (!found) return found.error();
    if (*found == 0) {
      if (!create) return Error(path_ + ": нет раздела " + std::string(path), ErrorKind::NotFound);
      *found = hivex_node_add_child(hive_, node, std::string(element).c_str());
      if (*found == 0) return hivexError(path_ + ": " + std::string(element), errno);
    }
    node = *found;
  }
  return node;
}

Status HiveEditor::deleteKey(std::string_view path) {
  auto node = findKey(path);
  if (!node) return node.error().kind() == ErrorKind::NotFound ? std::nullopt : Status(node.error());
  if (*node == root()) return Error(path_ + ": корневой раздел куста удалить нельзя");
  if (hivex_node_delete_child(hive_, *node) != 0) return hivexError(path_ + ": " + std::string(path), errno);
  return std::nullopt;
}

Status HiveEditor::setValue(Node key, std::string_view name, RegType type, std::string_view data) {
  std::string storedName(name);
  // Replacing keeps the existing value's spelling, which hivex then matches exactly.
  Owned<hive_value_h> values(hivex_node_values(hive_, key));
  if (!values) return hivexError(path_, errno);
  for (hive_value_h* value = values.get(); *value; ++value) {
    Owned<char> existing(hivex_value_key(hive_, *value));
    if (existing && equalFold(existing.get(), name)) {
      storedName = existing.get();
      break;
    }
  }
  std::vector<char> bytes(data.begin(), data.end());
  hive_set_value entry{};
  entry.key = storedName.data();
  setRawType(entry.t, static_cast<uint32_t>(type));
  entry.len = bytes.size();
  entry.value = bytes.data();
  if (hivex_node_set_value(hive_, key, &entry, 0) != 0) return hivexError(path_ + ": " + storedName, errno);
  return std::nullopt;
}

Status HiveEditor::setString(Node key, std::string_view name, std::string_view text, RegType type) {
  std::string data = utf8ToUtf16le(text);
  data.append(2, '\0');
  return setValue(key, name, type, data);
}

Status HiveEditor::setDword(Node key, std::string_view name, uint32_t value) {
  std::string data(4, '\0');
  put32(data, 0, value);
  return setValue(key, name, RegType::Dword, data);
}

Status HiveEditor::deleteValue(Node key, std::string_view name) {
  // hivex sets a key's values one at a time or all at once but deletes none: the others are set again.
  struct Kept {
    std::string name;
    uint32_t type;
    std::string data;
  };
  std::vector<Kept> kept;
  bool found = false;
  Owned<hive_value_h> values(hivex_node_values(hive_, key));
  if (!values) return hivexError(path_, errno);
  for (hive_value_h* value = values.get(); *value; ++value) {
    Owned<char> existing(hivex_value_key(hive_, *value));
    // A name with no UTF-8 form could not be set again, and dropping it would lose a value.
    if (!existing) return hivexError(path_, errno);
    if (!found && equalFold(existing.get(), name)) {
      found = true;
      continue;
    }
    uint32_t type = 0;
    size_t length = 0;
    Owned<char> data = valueData(hive_, *value, type, length);
    if (!data && length != 0) return hivexError(path_ + ": " + existing.get(), errno);
    kept.push_back({existing.get(), type, std::string(data ? data.get() : "", data ? length : 0)});
  }
  if (!found) return std::nullopt;
  std::vector<hive_set_value> entries;
  entries.reserve(kept.size());
  for (auto& value : kept) {
    hive_set_value entry{};
    entry.key = value.name.data();
    setRawType(entry.t, value.type);
    entry.len = value.data.size();
    entry.value = value.data.data();
    entries.push_back(entry);
  }
  if (hivex_node_set_values(hive_, key, entries.size(), entries.data(), 0) != 0) {
    return hivexError(path_ + ": " + std::string(name), errno);
  }
  return std::nullopt;
}

Status HiveEditor::commit() {
  // hivex rewrites a file in place, and a reader that has the old file mapped would fault on pages cut
  // off by the truncation. A fresh file renamed over the old one leaves such readers the old contents.
  auto staged = stage();
  if (!staged) return staged.error();
  return installStaged(*staged);
}

Result<std::string> HiveEditor::stage() {
  std::string temp = siblingTempName(path_);
  if (hivex_commit(hive_, temp.c_str(), 0) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return hivexError(path_, err);
  }
  return temp;
}

Status HiveEditor::installStaged(const std::string& staged) {
  struct stat original {};
  if (::stat(path_.c_str(), &original) == 0) ::chmod(staged.c_str(), original.st_mode & 07777);
  if (::rename(staged.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(staged.c_str());
    return hostError(path_, err);
  }
  return std::nullopt;
}

void HiveEditor::discardStaged(const std::string& staged) { ::unlink(staged.c_str()); }

}  // namespace ferrywise::platform::posix
