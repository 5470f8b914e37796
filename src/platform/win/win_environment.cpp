/*
 * Answers questions about the user, folders, name, processors and addresses of the machine by
 * asking Windows afresh on each call. Text arrives as UTF-16 in buffers that grow until the answer
 * fits, then passes through fromWide, with folders also stripped of their prefix and cleaned.
 * Failures are not reported as errors: callers get an empty string or list, a default drive, or a
 * count of 1.
 */
#include "platform/win/win_environment.h"

// winsock2.h must come before windows.h, and iphlpapi.h needs both.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <userenv.h>

#include <cctype>
#include <thread>

#include "platform/win/wide_path.h"
#include "platform/win/win_handle.h"
#include "platform/win_path.h"

namespace ferrywise::platform::win {
namespace {

// An unset variable and an empty one both come back as empty text. The loop repeats after growing
// because the value may change between two calls.
std::string variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return fromWide(value);
    }
    value.resize(length);
  }
}

// The answer of a function that fills a buffer and tells the length it needs when the buffer is too small.
template <class Fill>
std::wstring filled(Fill fill) {
  std::wstring text(MAX_PATH + 1, L'\0');
  // The answer can grow between calls, as when another thread changes the working folder; after
  // four tries it counts as failed and the result is empty.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    // The extra character makes room for the terminator whether or not the reported length
    // includes it.
    text.resize(length + 1);
  }
  return {};
}

// A folder path as the core writes it: without the extended prefix, cleaned, no trailing separator.
std::string folderText(const std::wstring& wide) {
  if (wide.empty()) return {};
  return cleanPath(fromWide(withoutExtendedPrefix(wide)));
}

}  // namespace

std::string WinEnvironment::userProfile() const {
  if (std::string value = variable(L"USERPROFILE"); isAbsolutePath(value)) return cleanPath(value);
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  // This call is expected to fail and only fills in `size`, so the size is checked rather than the
  // result.
  GetUserProfileDirectoryW(token.get(), nullptr, &size);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  if (!GetUserProfileDirectoryW(token.get(), folder.data(), &size)) return {};
  // The size included the terminator; cutting at the first NUL keeps it out of the path.
  folder.resize(wcslen(folder.c_str()));
  return folderText(folder);
}

std::string WinEnvironment::systemDrive() const {
  auto isDrive = [](const std::string& text) {
    return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
  };
  std::string value = variable(L"SystemDrive");
  // The variable must be exactly a letter and a colon, so "C:\" is refused, while the folder asked
  // for next only has to begin with a drive: "d:\Windows" gives "D:".
  if (value.size() != 2 || !isDrive(value)) {
    // The drive of the Windows folder is the system drive by definition.
    value = fromWide(filled([](wchar_t* buffer, DWORD size) { return GetSystemWindowsDirectoryW(buffer, size); }));
    if (!isDrive(value)) return std::string(kDefaultSystemDrive);
  }
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])))) + ":";
}

std::string WinEnvironment::tempDirectory() const {
  // GetTempPathW takes the size before the buffer, so the lambda swaps the order `filled` uses.
  return folderText(filled([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }));
}

std::string WinEnvironment::workingDirectory() const {
  return folderText(filled([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); }));
}

std::string WinEnvironment::hostName() const {
  for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0) continue;
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(format, name.data(), &size)) continue;
    // The size query counts the terminator, but a successful read sets `size` without it, so this
    // drops the trailing NUL. A name left empty moves on to the next format.
    name.resize(size);
    if (!name.empty()) return fromWide(name);
  }
  return {};
}

int WinEnvironment::logicalProcessors() const {
  // Counts across all processor groups, as one group holds at most 64. If neither source knows, 1
  // is returned, so the result is never zero.
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

std::vector<std::string> WinEnvironment::ipv4Addresses() const {
  std::vector<std::string> out;
  // The list grows between the size query and the read when an adapter comes up; a few rounds settle it.
  ULONG size = 16384;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    // When the buffer is too small the call writes the needed size into `size`, which the next
    // round allocates.
    rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  // The list nodes and the addresses they point to lie inside `buffer`, which must stay alive and
  // unresized during the walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (!address || address->sa_family != AF_INET) continue;
      const auto* bytes = reinterpret_cast<const unsigned char*>(
          &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
      if (bytes[0] == 127) continue;
      out.push_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
                    std::to_string(bytes[3]));
    }
  }
  return out;
}

}  // namespace ferrywise::platform::win
