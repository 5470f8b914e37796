#include "platform/win/win_file_system.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/win/wide_path.h"
#include "platform/win/win_error.h"
#include "platform/win/win_handle.h"

namespace ferrywise::platform::win {
namespace {

// Closes a search on every way out.
struct FindHandle {
  HANDLE handle;
  explicit FindHandle(HANDLE h) : handle(h) {}
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
};

EntryType typeOf(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLinkReparseTag(reparseTag)) return EntryType::Symlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
  return EntryType::File;
}

int64_t sizeOf(EntryType type, DWORD high, DWORD low) {
  // Windows reports no size for a folder, and the core counts none for a link.
  if (type != EntryType::File) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// FILETIME counts 100-nanosecond ticks from 1601; the system clock counts from 1970.
std::chrono::system_clock::time_point timeOf(const FILETIME& time) {
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks - kTicksFrom1601To1970)));
}

// The reparse tag of the entry itself, from its folder's listing (which opens nothing); 0 when unknown.
DWORD reparseTagOf(const std::wstring& wide) {
  WIN32_FIND_DATAW data{};
  FindHandle find(FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  return find.handle == INVALID_HANDLE_VALUE ? 0 : data.dwReserved0;
}

Result<FileStatus> statusOf(std::string_view path, bool followLinks) {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  // The attributes come from the folder entry: nothing is opened, so files other programs hold open
  // exclusively (the page file) answer too, and a link describes itself.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return lastWin32Error(path);
  DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? reparseTagOf(*wide) : 0;
  FileStatus status;
  status.type = typeOf(data.dwFileAttributes, tag);
  if (status.type == EntryType::Symlink && followLinks) {
    // What the link names: opening it follows it.
    Handle file(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return lastWin32Error(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return lastWin32Error(path);
    status.type = typeOf(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
    status.size = sizeOf(status.type, info.nFileSizeHigh, info.nFileSizeLow);
    status.modified = timeOf(info.ftLastWriteTime);
    return status;
  }
  status.size = sizeOf(status.type, data.nFileSizeHigh, data.nFileSizeLow);
  status.modified = timeOf(data.ftLastWriteTime);
  return status;
}

}  // namespace

bool isLinkReparseTag(uint32_t tag) {
  // IsReparseTagNameSurrogate: bit 29 marks a tag whose entry names another entry. Tag 0 is reserved and
  // never set by Windows; Wine reports a host symbolic link as a reparse point without a tag.
  return tag == 0 || (tag & 0x20000000u) != 0;
}

Result<std::vector<DirEntry>> WinFileSystem::listDirectory(std::string_view path) const {
  auto wide = systemPath(path);
  if (!wide) return wide.error();
  std::wstring pattern = *wide;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';

  std::vector<DirEntry> entries;
  WIN32_FIND_DATAW data{};
  // The basic level skips the 8.3 names nobody here reads; large fetches take fewer calls for big folders.
  FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  if (find.handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // The search's own error depends on the system (Wine calls a file used as a folder an invalid name);
    // the folder's attributes tell what is wrong.
    DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD missing = GetLastError();
      if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) code = missing;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      code = ERROR_DIRECTORY;
    } else if (code == ERROR_FILE_NOT_FOUND) {
      return entries;  // a root folder has no "." and "..": empty, it matches nothing
    }
    return win32Error(path, code);
  }

  size_t unreadable = 0;
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    auto utf8 = exactFromWide(name);
    if (!utf8) {
      ++unreadable;
      continue;
    }
    DirEntry entry;
    entry.name = std::move(*utf8);
    entry.type = typeOf(data.dwFileAttributes, data.dwReserved0);
    entry.size = sizeOf(entry.type, data.nFileSizeHigh, data.nFileSizeLow);
    entry.sizeKnown = true;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.handle, &data));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) return win32Error(path, code);

  if (unreadable > 0) {
    // The folder, not the raw name, goes into the line: the name has no UTF-8 form to show.
    std::string line = "Ferrywise: в папке " + std::string(path) +
                       " пропущено имен, не представимых в UTF-8: " + std::to_string(unreadable) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<FileStatus> WinFileSystem::linkStatus(std::string_view path) const { return statusOf(path, false); }

Result<FileStatus> WinFileSystem::status(std::string_view path) const { return statusOf(path, true); }

}  // namespace ferrywise::platform::win
