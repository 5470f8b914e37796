#include "platform/win/win_file_store.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/win/wide_path.h"
#include "platform/win/win_error.h"
#include "platform/win/win_file_system.h"
#include "platform/win/win_handle.h"
#include "platform/win_path.h"

namespace ferrywise::platform::win {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int64_t kUnixEpochTicks = 116444736000000000;  // 1970-01-01 in FILETIME ticks
// One ReadFile or WriteFile call moves at most this much; the counts they take are 32 bits.
constexpr size_t kMaxTransfer = size_t{1} << 30;

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A folder where a file was expected gets its own words, as the stand-in's EISDIR does.
Error storeError(std::string_view path, DWORD code, const std::wstring& wide) {
  if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Error(std::string(path) + ": указанный путь является папкой", ErrorKind::Other, static_cast<int>(code));
    }
  }
  return win32Error(path, code);
}

FILETIME toFileTime(int64_t ns) {
  uint64_t ticks = unixNsToFileTime(ns);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

BOOL setHandleTimes(HANDLE handle, int64_t accessNs, int64_t modifiedNs) {
  FILETIME access = toFileTime(accessNs);
  FILETIME modified = toFileTime(modifiedNs);
  return SetFileTime(handle, nullptr, &access, &modified);
}

FileInfo infoFrom(const BY_HANDLE_FILE_INFORMATION& data) {
  FileInfo info;
  bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = folder ? 0 : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  // Windows has one permission bit of its own: the read-only attribute.
  info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  info.modifiedNs = fileTimeToUnixNs((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                     data.ftLastWriteTime.dwLowDateTime);
  info.identity = {data.dwVolumeSerialNumber, (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  return info;
}

// Runs `attempt`; when it is refused because the file at `wide` is read-only, clears the attribute and runs it
// once more, putting the attribute back if that fails too.
template <class Attempt>
BOOL evenIfReadOnly(const std::wstring& wide, Attempt attempt) {
  if (attempt()) return TRUE;
  DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) return FALSE;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    SetLastError(code);
    return FALSE;
  }
  if (attempt()) return TRUE;
  code = GetLastError();
  SetFileAttributesW(wide.c_str(), attributes);
  SetLastError(code);
  return FALSE;
}

class WinReadFile final : public ReadFile {
 public:
  WinReadFile(Handle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

  Result<FileInfo> info() const override {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle_.get(), &data)) return lastWin32Error(path_);
    return infoFrom(data);
  }

  Result<size_t> read(std::span<char> buffer) override {
    auto got = readAt(position_, buffer);
    if (got) position_ += static_cast<int64_t>(*got);
    return got;
  }

  // The offset goes with each call, so the handle's own position is never used: reads from several threads,
  // and read() between them, do not disturb each other.
  Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override {
    if (offset < 0) return Error(path_ + ": неверное смещение", ErrorKind::Other, ERROR_NEGATIVE_SEEK);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, &at)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return size_t{0};
      BY_HANDLE_FILE_INFORMATION data{};
      if (GetFileInformationByHandle(handle_.get(), &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Error(path_ + ": указанный путь является папкой", ErrorKind::Other, static_cast<int>(code));
      }
      return win32Error(path_, code);
    }
    return static_cast<size_t>(got);
  }

 private:
  Handle handle_;
  std::string path_;
  int64_t position_ = 0;
};

}  // namespace

// Paths (extended form) of files closed without a flush. Bounded, since writers that never ask for
// flushVolumesOf (a restore, single settings files) add to it too: a file that finds the list full is flushed
// as it closes instead, so nothing is left out of the promise flushVolumesOf makes. The bound holds several of
// the copier's batches, whose files are the ones that wait here on purpose.
class WinFileStore::Unflushed {
 public:
  static constexpr size_t kLimit = 16384;

  bool remember(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    if (paths_.size() >= kLimit && !paths_.count(path)) return false;
    paths_.insert(path);
    return true;
  }
  void forget(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
  }
  void moved(const std::wstring& from, const std::wstring& to) {
    std::lock_guard lock(mutex_);
    if (paths_.erase(from) > 0) paths_.insert(to);
  }
  // Takes out the files on the volumes `wanted` (their roots as GetVolumePathNameW gives them).
  std::vector<std::wstring> take(const std::set<std::wstring>& wanted, const std::map<std::wstring, std::wstring>& rootOf) {
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> taken;
    for (auto it = paths_.begin(); it != paths_.end();) {
      auto root = rootOf.find(*it);
      if (root != rootOf.end() && wanted.count(root->second)) {
        taken.push_back(*it);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }
  std::vector<std::wstring> snapshot() const {
    std::lock_guard lock(mutex_);
    return {paths_.begin(), paths_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::wstring> paths_;
};

namespace {

class WinWriteFile final : public WriteFile {
 public:
  WinWriteFile(Handle handle, std::string path, std::wstring wide, std::shared_ptr<WinFileStore::Unflushed> unflushed)
      : handle_(std::move(handle)), path_(std::move(path)), wide_(std::move(wide)), unflushed_(std::move(unflushed)) {}
  ~WinWriteFile() override { (void)close(); }
  WinWriteFile(const WinWriteFile&) = delete;
  WinWriteFile& operator=(const WinWriteFile&) = delete;

  Status write(std::string_view data) override {
    dirty_ = true;
    while (!data.empty()) {
      DWORD wrote = 0;
      DWORD chunk = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
      if (!::WriteFile(handle_.get(), data.data(), chunk, &wrote, nullptr)) return lastWin32Error(path_);
      if (wrote == 0) return win32Error(path_, ERROR_WRITE_FAULT);
      data.remove_prefix(wrote);
    }
    return std::nullopt;
  }

  ChunkCopy copyFrom(ReadFile& source, std::span<char> buffer) override {
    return copyThroughBuffer(source, *this, buffer);
  }

  Status flush() override {
    if (!FlushFileBuffers(handle_.get())) return lastWin32Error(path_);
    dirty_ = false;
    return std::nullopt;
  }

  Status setTimes(int64_t accessNs, int64_t modifiedNs) override {
    if (!setHandleTimes(handle_.get(), accessNs, modifiedNs)) return lastWin32Error(path_);
    return std::nullopt;
  }

  Status close() override {
    if (!handle_) return std::nullopt;
    Status failed;
    if (dirty_ && !unflushed_->remember(wide_) && !FlushFileBuffers(handle_.get())) failed = lastWin32Error(path_);
    if (!handle_.reset() && !failed) failed = lastWin32Error(path_);
    return failed;
  }

 private:
  Handle handle_;
  std::string path_;
  std::wstring wide_;
  std::shared_ptr<WinFileStore::Unflushed> unflushed_;
  bool dirty_ = true;  // a new file's entry counts as unflushed data too
};

// The root of the volume that holds `wide` ("\\?\C:\", or a mounted folder); empty when unknown.
std::wstring volumeRootOf(const std::wstring& wide) {
  std::wstring root(wide.size() + 2, L'\0');
  if (!GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
  root.resize(wcslen(root.c_str()));
  return root;
}

// Flushes the whole volume at `root`; false when the process may not (a volume opens for writing only to
// administrators) or the volume cannot be named.
bool flushWholeVolume(const std::wstring& root) {
  std::wstring device;
  std::wstring plain = withoutExtendedPrefix(root);
  if (plain.size() == 3 && plain[1] == L':') {
    device = L"\\\\.\\" + plain.substr(0, 2);
  } else {
    wchar_t name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH)) return false;
    device = name;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
  }
  Handle volume(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  return volume && FlushFileBuffers(volume.get());
}

// Flushes one closed file by opening it again: the system's cache is the file's, not the handle's. Flushing
// needs write access, which a read-only file grants only without its attribute, put back afterwards. A file
// gone meanwhile (its temporary name renamed or removed) has nothing left to flush under that name.
Status flushClosedFile(const std::wstring& wide) {
  auto failure = [&wide](DWORD code) { return win32Error(fromWide(withoutExtendedPrefix(wide)), code); };
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return missing(code) ? Status() : failure(code);
  }
  bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return failure(GetLastError());
  }
  Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD code = file ? (FlushFileBuffers(file.get()) ? ERROR_SUCCESS : GetLastError()) : GetLastError();
  file.reset();
  if (readOnly) SetFileAttributesW(wide.c_str(), attributes);
  if (code == ERROR_SUCCESS || missing(code)) return std::nullopt;
  return failure(code);
}

std::string randomName(std::string_view prefix) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::string name(prefix);
  for (int i = 0; i < 8; ++i) name += kAlphabet[random() % 36];
  return name;
}

// Only the current user, full control, inherited by everything created inside; nothing from the parent.
Result<std::wstring> privateDescriptorText() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return lastWin32Error("маркер доступа процесса");
  Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return lastWin32Error("маркер доступа процесса");
  }
  wchar_t* sidText = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
    return lastWin32Error("маркер доступа процесса");
  }
  std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sidText) + L")";
  LocalFree(sidText);
  return text;
}

}  // namespace

int64_t fileTimeToUnixNs(uint64_t ticks) { return (static_cast<int64_t>(ticks) - kUnixEpochTicks) * 100; }

uint64_t unixNsToFileTime(int64_t ns) {
  // Floor division, so that times before 1970 land on the tick below rather than above.
  int64_t ticks = ns / 100 - (ns % 100 < 0 ? 1 : 0);
  // 0 means "leave this time alone" to SetFileTime; nothing before 1601 exists in this form.
  if (ticks < 1 - kUnixEpochTicks) return 1;
  return static_cast<uint64_t>(ticks + kUnixEpochTicks);
}

WinFileStore::WinFileStore() : unflushed_(std::make_shared<Unflushed>()) {}

Result<std::unique_ptr<ReadFile>> WinFileStore::openRead(std::string_view path) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  // Folders open too (backup semantics), so that info() answers for them as for files.
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return storeError(path, GetLastError(), *wide);
  return std::unique_ptr<ReadFile>(std::make_unique<WinReadFile>(std::move(file), std::string(path)));
}

Result<std::unique_ptr<ReadFile>> WinFileStore::openReadNoFollow(std::string_view path) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  // The reparse point itself, not where it leads; without backup semantics a folder does not open.
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return storeError(path, GetLastError(), *wide);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) return lastWin32Error(path);
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return notPlainFile(path);
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (isLinkReparseTag(tag.ReparseTag)) return linkNotOpened(path);
    // A deduplicated or cloud file keeps its data behind its filter, which the flag above passes by: it is
    // opened again the usual way and kept only when that reaches the same file.
    Handle data(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
    if (!data) return storeError(path, GetLastError(), *wide);
    BY_HANDLE_FILE_INFORMATION itself{};
    BY_HANDLE_FILE_INFORMATION reached{};
    if (!GetFileInformationByHandle(file.get(), &itself) || !GetFileInformationByHandle(data.get(), &reached)) {
      return lastWin32Error(path);
    }
    if (infoFrom(itself).identity != infoFrom(reached).identity) return linkNotOpened(path);
    file = std::move(data);
  }
  return std::unique_ptr<ReadFile>(std::make_unique<WinReadFile>(std::move(file), std::string(path)));
}

Result<FileIdentity> WinFileStore::identity(std::string_view path) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  Handle file(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return lastWin32Error(path);
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(file.get(), &data)) return lastWin32Error(path);
  return infoFrom(data).identity;
}

Status WinFileStore::createDirectories(std::string_view path) const {
  auto isFolder = [](DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  // The missing folders from the bottom up, until one exists; another worker may make any of them meanwhile.
  std::vector<std::wstring> toMake;
  std::string current = cleanPath(path);
  for (;;) {
    auto wide = systemPath(current);
    if (!wide) return wide.error();
    DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!isFolder(attributes)) return win32Error(path, ERROR_DIRECTORY);
      break;
    }
    DWORD code = GetLastError();
    if (!missing(code)) return win32Error(path, code);
    toMake.push_back(std::move(*wide));
    std::string parent = parentPath(current);
    if (parent == current || parent == ".") break;
    current = std::move(parent);
  }
  for (auto it = toMake.rbegin(); it != toMake.rend(); ++it) {
    if (CreateDirectoryW(it->c_str(), nullptr)) continue;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      if (isFolder(GetFileAttributesW(it->c_str()))) continue;
      code = ERROR_DIRECTORY;
    }
    return win32Error(path, code);
  }
  return std::nullopt;
}

Result<std::unique_ptr<WriteFile>> WinFileStore::createOrTruncate(std::string_view path, uint32_t permissions) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  DWORD attributes = (permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // A new file gets the attributes; an existing one is emptied and keeps its own (CREATE_ALWAYS would set
  // them, and refuses hidden and system files).
  for (int attempt = 0; attempt < 3; ++attempt) {
    Handle file(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, attributes,
                            nullptr));
    if (!file) {
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return storeError(path, code, *wide);
      file = Handle(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file) {
        code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) continue;  // removed between the two calls: create it after all
        return storeError(path, code, *wide);
      }
    }
    return std::unique_ptr<WriteFile>(
        std::make_unique<WinWriteFile>(std::move(file), std::string(path), std::move(*wide), unflushed_));
  }
  return win32Error(path, ERROR_FILE_NOT_FOUND);
}

Status WinFileStore::setTimes(std::string_view path, int64_t accessNs, int64_t modifiedNs) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  Handle file(CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return lastWin32Error(path);
  if (!setHandleTimes(file.get(), accessNs, modifiedNs)) return lastWin32Error(path);
  return std::nullopt;
}

Status WinFileStore::remove(std::string_view path) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastWin32Error(path);
  // A link to a folder is removed as a folder, the link alone.
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  BOOL removed = evenIfReadOnly(*wide, [&] {
    return folder ? RemoveDirectoryW(wide->c_str()) : DeleteFileW(wide->c_str());
  });
  if (!removed) return lastWin32Error(path);
  unflushed_->forget(*wide);
  return std::nullopt;
}

Status WinFileStore::rename(std::string_view from, std::string_view to) const {
  auto source = systemPath(from);
  if (!source) return source.error();
  auto target = systemPath(to);
  if (!target) return target.error();
  auto move = [&] { return MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); };
  BOOL moved = move();
  if (!moved && GetLastError() == ERROR_ACCESS_DENIED) {
    // Only a read-only file at the target is cleared; a folder there is no file to replace.
    DWORD attributes = GetFileAttributesW(target->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      moved = evenIfReadOnly(*target, move);
    } else {
      SetLastError(ERROR_ACCESS_DENIED);
    }
  }
  if (!moved) return lastWin32Error(to);
  unflushed_->moved(*source, *target);
  return std::nullopt;
}

Result<int64_t> WinFileStore::availableBytes(std::string_view path) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastWin32Error(path);
  std::wstring folder = *wide;
  // The question is asked of a folder; a file answers through its own.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    auto parent = systemPath(parentPath(path));
    if (!parent) return parent.error();
    folder = *parent;
  }
  if (folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return lastWin32Error(path);
  return static_cast<int64_t>(available.QuadPart);
}

Result<std::string> WinFileStore::createPrivateDirectory(std::string_view parent, std::string_view prefix) const {
  auto text = privateDescriptorText();
  if (!text) return Error::wrap("не удается создать закрытую папку в %s: %w", {parent}, text.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return Error::wrap("не удается создать закрытую папку в %s: %w", {parent}, lastWin32Error(""));
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  Result<std::string> outcome = win32Error(parent, ERROR_ALREADY_EXISTS);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = joinPath(parent, randomName(prefix));
    auto wide = systemPath(path);
    if (!wide) {
      outcome = wide.error();
      break;
    }
    if (CreateDirectoryW(wide->c_str(), &security)) {
      outcome = std::move(path);
      break;
    }
    DWORD code = GetLastError();
    outcome = win32Error(parent, code);
    if (code != ERROR_ALREADY_EXISTS) break;
  }
  LocalFree(descriptor);
  return outcome;
}

Status WinFileStore::flushVolumesOf(const std::vector<std::string>& paths) const {
  std::set<std::wstring> wanted;
  for (const auto& path : paths) {
    auto wide = systemPath(path);
    if (!wide) return wide.error();
    std::wstring root = volumeRootOf(*wide);
    if (root.empty()) return lastWin32Error(path);
    wanted.insert(std::move(root));
  }
  std::set<std::wstring> fileByFile;
  for (const auto& root : wanted) {
    if (!flushWholeVolume(root)) fileByFile.insert(root);
  }
  // Files on volumes flushed whole are done; the others are flushed one by one.
  std::map<std::wstring, std::wstring> rootOf;
  for (const auto& file : unflushed_->snapshot()) rootOf.emplace(file, volumeRootOf(file));
  (void)unflushed_->take(wanted, rootOf);
  for (const auto& [file, root] : rootOf) {
    if (!fileByFile.count(root)) continue;
    if (auto failed = flushClosedFile(file)) return failed;
  }
  return std::nullopt;
}

Result<bool> WinFileStore::staysInside(std::string_view givenBase, std::string_view givenPath) const {
  // Callers hand long paths over in extended form and short ones plain; both forms name one place, which the
  // text comparison below sees only without the prefix.
  std::string base = withoutExtendedPrefix(givenBase);
  std::string path = withoutExtendedPrefix(givenPath);
  if (!isWithin(base, path)) return false;
  auto below = relativePath(base, path);
  if (!below) return below.error();
  if (*below == ".") return true;
  std::string current = base;
  std::string_view rest = *below;
  while (!rest.empty()) {
    size_t cut = rest.find('\\');
    current = joinPath(current, rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    auto wide = systemPath(current);
    if (!wide) return wide.error();
    DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      // Nothing there yet: what is created below cannot be a link.
      if (missing(code)) return true;
      return win32Error(path, code);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) continue;
    // The listing carries the reparse tag without opening the entry.
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return lastWin32Error(path);
    FindClose(find);
    if (isLinkReparseTag(data.dwReserved0)) return false;
  }
  return true;
}

}  // namespace ferrywise::platform::win
