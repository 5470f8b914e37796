/*
 * Reads registry keys through the wide Win32 API and returns names and text as UTF-8. openKey
 * tidies the path, opens a read-only handle and gives it to a WinKey, which closes it when
 * destroyed; listing subkeys and reading values work on that handle. The full key name travels
 * along only for error texts. A missing key or value is reported as ErrorKind::NotFound, so a
 * caller can tell it from other failures.
 */
#include "platform/win/win_registry.h"

#include <windows.h>

#include <vector>

#include "platform/win/wide_path.h"
#include "platform/win/win_error.h"

namespace ferrywise::platform::win {
namespace {

// Spells the root for messages only; the handle comes from rootKey, so a new hive needs a case in
// both.
std::string_view rootName(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::Users: return "HKEY_USERS";
  }
  return "";
}

HKEY rootKey(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryHive::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryHive::Users: return HKEY_USERS;
  }
  return nullptr;
}

Error keyNotFound(std::string_view fullName) {
  return Error("не удается найти раздел реестра " + std::string(fullName), ErrorKind::NotFound, ERROR_FILE_NOT_FOUND);
}

// Sole owner of the open handle: copying is deleted because a second owner would close the same
// handle again.
class WinKey final : public RegistryKey {
 public:
  WinKey(HKEY key, std::string fullName) : key_(key), fullName_(std::move(fullName)) {}
  ~WinKey() override { RegCloseKey(key_); }
  WinKey(const WinKey&) = delete;
  WinKey& operator=(const WinKey&) = delete;

  Result<std::vector<std::string>> subkeyNames() const override {
    DWORD count = 0;
    DWORD longest = 0;
    LSTATUS rc = RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return failed(rc);
    std::vector<std::string> names;
    names.reserve(count);
    // RegQueryInfoKeyW gives the longest name without its terminator, hence the extra character: a
    // longest name of 8 needs a buffer of 9.
    std::wstring name(longest + 1, L'\0');
    for (DWORD index = 0;; ++index) {
      // The call overwrites length with the length of the name found, so it is set back to the
      // full buffer size on each turn.
      DWORD length = static_cast<DWORD>(name.size());
      rc = RegEnumKeyExW(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_MORE_DATA) {
        // A longer name was added since the query: the same index again with room for it.
        name.resize(name.size() * 2);
        // Undone by the loop's ++index; at index 0 the unsigned value wraps round and comes back
        // to 0.
        --index;
        continue;
      }
      if (rc != ERROR_SUCCESS) return failed(rc);
      // A name that is not valid UTF-16 has no UTF-8 form to open it by; it is left out.
      if (auto utf8 = exactFromWide(std::wstring_view(name.data(), length))) names.push_back(std::move(*utf8));
    }
    return names;
  }

  Result<std::string> readString(std::string_view name) const override {
    std::wstring wideName = toWide(name);
    std::vector<wchar_t> data(128);
    for (;;) {
      DWORD type = 0;
      DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      LSTATUS rc = RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
      if (rc == ERROR_MORE_DATA) {
        // bytes now holds the size needed: 300 bytes give 300 / 2 + 1 = 151 characters, the extra
        // one covering an odd byte count. The loop asks again because the value may have grown
        // meanwhile.
        data.resize(bytes / sizeof(wchar_t) + 1);
        continue;
      }
      if (rc == ERROR_FILE_NOT_FOUND) {
        return Error("не удается найти значение \"" + std::string(name) + "\" в разделе " + fullName_,
                     ErrorKind::NotFound, rc);
      }
      if (rc != ERROR_SUCCESS) return failed(rc);
      // REG_EXPAND_SZ text is returned with its %NAME% references unexpanded.
      if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return Error("значение \"" + std::string(name) + "\" раздела " + fullName_ + " не является строкой");
      }
      // An odd last byte belongs to no character and is dropped.
      return decodeRegistryText(std::wstring_view(data.data(), bytes / sizeof(wchar_t)));
    }
  }

 private:
  Error failed(LSTATUS rc) const { return win32Error(fullName_, static_cast<uint32_t>(rc)); }

  HKEY key_;
  std::string fullName_;
};

}  // namespace

std::string decodeRegistryText(std::wstring_view data) {
  while (!data.empty() && data.back() == L'\0') data.remove_suffix(1);
  return fromWide(data);
}

Result<std::unique_ptr<RegistryKey>> WinRegistry::openKey(RegistryHive hive, std::string_view path) const {
  // Empty elements ("a\\b", a leading or trailing "\") are dropped, as the stand-in does.
  std::string cleaned;
  size_t pos = 0;
  // Each turn takes the text up to the next backslash and copies it only when it is not empty:
  // "\Software\\App\" becomes "Software\App".
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      if (!cleaned.empty()) cleaned += '\\';
      cleaned.append(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  std::string fullName(rootName(hive));
  if (!cleaned.empty()) fullName += "\\" + cleaned;
  // HKEY_USERS itself is no hive: its first element names the mounted one.
  if (hive == RegistryHive::Users && cleaned.empty()) return keyNotFound(fullName);

  REGSAM access = KEY_READ | (hive == RegistryHive::LocalMachine ? KEY_WOW64_64KEY : 0);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(rootKey(hive), toWide(cleaned).c_str(), 0, access, &key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return keyNotFound(fullName);
  if (rc != ERROR_SUCCESS) {
    // win32Error gets an empty name because the wrapping message already names the key.
    return Error::wrap("не удается открыть %s: %w", {fullName}, win32Error("", static_cast<uint32_t>(rc)));
  }
  return std::unique_ptr<RegistryKey>(std::make_unique<WinKey>(key, std::move(fullName)));
}

}  // namespace ferrywise::platform::win
