/*
 * Finds Edge and makes or removes the window's profile folder through the Win32 API. Paths cross
 * the interface as UTF-8 and are UTF-16 inside, so findAppModeBrowser and
 * createWindowProfileFolder narrow their results and removeWindowProfileFolder widens its
 * argument. The registry is asked for the browser first, then the usual install folders, and a
 * path is returned when a file is found there.
 */
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <random>

#include "shell/window_launcher.h"

namespace ferrywise::shell {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call has no output buffer and returns the length needed. Because the input length is
  // given, no terminating null is counted and the string gets its exact size.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  // Runs after a failure too; `path` is then null or unused, and CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return result;
}

// Edge registers itself under App Paths; the default value is its full path.
std::wstring registeredEdge() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    wchar_t path[MAX_PATH * 2];
    // In bytes, not characters, and set anew for each root because RegGetValueW overwrites it.
    DWORD size = sizeof path;
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                     RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS &&
        isFile(path)) {
      return path;
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> findAppModeBrowser() {
  if (auto registered = registeredEdge(); !registered.empty()) return narrow(registered);
  for (REFKNOWNFOLDERID folder : {FOLDERID_ProgramFilesX86, FOLDERID_ProgramFiles, FOLDERID_LocalAppData}) {
    std::wstring root = knownFolder(folder);
    if (root.empty()) continue;
    std::wstring candidate = root + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (isFile(candidate)) return narrow(candidate);
  }
  return std::nullopt;
}

// An interactive desktop session always has one.
bool displayAvailable() { return true; }

Result<std::string> createWindowProfileFolder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return Error("не удалось создать папку профиля окна");
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t name[32];
    swprintf(name, 32, L"ferrywise-window-%08x", static_cast<unsigned>(random()));
    // The user's temporary folder already admits only that user (and administrators).
    std::wstring folder = std::wstring(temp, length) + name;
    // CreateDirectoryW fails when the name is taken, so success means the folder is new and empty.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return narrow(folder);
    // A taken name is worth another random one; other failures would just repeat, so they end the
    // loop.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return Error("не удалось создать папку профиля окна");
}

void removeWindowProfileFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(widen(folder)), ignored);
}

bool browserNeedsNoSandbox() { return false; }

}  // namespace ferrywise::shell
