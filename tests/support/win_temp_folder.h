// A fresh folder on the machine's temporary drive for one test, removed with everything in it afterwards, and
// the host platform to work in it. The folder is made and removed with Win32 calls of its own, so a fault of
// the store under test cannot hide itself behind the fixture.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/win/wide_path.h"
#include "platform/win_path.h"

namespace ferrywise::testing {

// Wine exports wine_get_version from its ntdll; Windows does not.
inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::wstring wideOf(std::string_view path) { return platform::win::extendedForm(platform::win::toWide(path)); }

// Under Wine: the host's path of a Windows path, or empty.
inline std::wstring hostPathUnderWine(const std::string& path) {
  using UnixName = char* (*)(const wchar_t*);
  // Through void*: a FARPROC takes no arguments, and casting it straight to another function type warns.
  auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  char* host = unixName(platform::win::toWide(path).c_str());
  if (!host) return {};
  std::wstring wide = platform::win::toWide(host);
  HeapFree(GetProcessHeap(), 0, host);
  return wide;
}

// Under Wine: runs a program of the host from /usr/bin (Wine starts host programs, but not through a linked
// folder such as Debian's /bin), then waits up to 10 s for `done` to hold: Wine reports no reliable exit
// status for a host program. True once `done` holds.
template <class Done>
bool runOnHost(const std::wstring& program, const std::vector<std::wstring>& arguments, Done done) {
  std::wstring command = program;
  for (const auto& argument : arguments) {
    if (argument.empty()) return false;
    command += L" \"" + argument + L"\"";
  }
  std::wstring path = L"Z:\\usr\\bin\\" + program;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  for (int i = 0; i < 200 && !done(); ++i) Sleep(50);
  return done();
}

// Removes a file or a whole tree; links are removed, not entered. Read-only entries are made writable first.
inline void removeTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
}

inline std::string randomSuffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random() % 1000);
}

class WinTempFolder {
 public:
  WinTempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    path_ = platform::joinPath(platform::win::fromWide(temp), "ferrywise-test-" + randomSuffix());
    if (!CreateDirectoryW(wideOf(path_).c_str(), nullptr)) throw std::runtime_error("CreateDirectoryW failed");
    auto made = platform::makeHostPlatform();
    if (!made) throw std::runtime_error(made.error().message());
    platform_ = std::move(*made);
  }
  ~WinTempFolder() {
    removeTree(wideOf(path_));
    // Wine removes no host link, and the folders that hold one stay too; the host removes them.
    if (GetFileAttributesW(wideOf(path_).c_str()) != INVALID_FILE_ATTRIBUTES && runningUnderWine()) {
      runOnHost(L"rm", {L"-rf", hostPathUnderWine(path_)},
                [this] { return GetFileAttributesW(wideOf(path_).c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
  }
  WinTempFolder(const WinTempFolder&) = delete;
  WinTempFolder& operator=(const WinTempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `relative` (either separator) inside the folder.
  std::string at(std::string_view relative) const { return platform::joinPath(path_, relative); }
  const platform::Platform& platform() const { return platform_; }

  // Writes a file, making its folders.
  void write(std::string_view relative, std::string_view content, bool readOnly = false) const {
    std::string file = at(relative);
    makeFolders(platform::parentPath(file));
    HANDLE handle = CreateFileW(wideOf(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + file);
    DWORD wrote = 0;
    BOOL ok = content.empty() || WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    CloseHandle(handle);
    if (!ok || wrote != content.size()) throw std::runtime_error("cannot write " + file);
  }

  void makeFolder(std::string_view relative) const { makeFolders(at(relative)); }

  // The file's content, or "<missing>".
  std::string read(std::string_view relative) const { return readPath(at(relative)); }

  static std::string readPath(const std::string& file) {
    HANDLE handle = CreateFileW(wideOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(handle);
    return content;
  }

  // The entry's attributes, INVALID_FILE_ATTRIBUTES when it is missing.
  DWORD attributes(std::string_view relative) const { return GetFileAttributesW(wideOf(at(relative)).c_str()); }
  bool exists(std::string_view relative) const { return attributes(relative) != INVALID_FILE_ATTRIBUTES; }

 private:
  static void makeFolders(const std::string& folder) {
    if (GetFileAttributesW(wideOf(folder).c_str()) != INVALID_FILE_ATTRIBUTES) return;
    makeFolders(platform::parentPath(folder));
    if (!CreateDirectoryW(wideOf(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("cannot create " + folder);
    }
  }

  std::string path_;
  platform::Platform platform_;
};

// Makes `link` a link to `target` (both full paths): a symbolic link where the system lets this process make
// one, else, for a folder, a junction; under Wine, whose CreateSymbolicLinkW reports success and makes nothing
// and which has no junctions, a host symbolic link made by the host's ln, which Wine shows as a reparse point.
// False when no kind of link could be made.
inline bool makeLink(const std::string& link, const std::string& target, bool folder) {
  auto isLink = [&] {
    DWORD attributes = GetFileAttributesW(wideOf(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkW(wideOf(link).c_str(), wideOf(target).c_str(), flags) && isLink()) return true;
  if (folder && CreateDirectoryW(wideOf(link).c_str(), nullptr)) {
    // A junction: a mount-point reparse buffer naming the target in NT form twice, as substitute and print name.
    std::wstring substitute = L"\\??\\" + platform::win::toWide(target);
    std::wstring print = platform::win::toWide(target);
    std::vector<char> buffer(16 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    auto put16 = [&buffer](size_t at, size_t value) {
      buffer[at] = static_cast<char>(value & 0xFF);
      buffer[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    HANDLE handle = CreateFileW(wideOf(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    bool made = handle != INVALID_HANDLE_VALUE &&
                DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                nullptr, 0, &returned, nullptr);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (made && isLink()) return true;
    RemoveDirectoryW(wideOf(link).c_str());
  }
  if (!runningUnderWine()) return false;
  return runOnHost(L"ln", {L"-sn", hostPathUnderWine(target), hostPathUnderWine(link)}, isLink);
}

// A name of `length` bytes that makes long paths quickly: Cyrillic two-byte letters and a tail of ASCII.
inline std::string longName(size_t length, char fill = 'x') {
  std::string name = "длинное_имя_";
  while (name.size() < length) name += fill;
  return name;
}

}  // namespace ferrywise::testing
