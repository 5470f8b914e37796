/*
 * Converts text between UTF-8 and UTF-16 and brings paths into the literal form handed to Win32
 * file calls. systemPath is where the pieces meet: it refuses empty text and NUL, widens with
 * toWide, lets GetFullPathNameW resolve the path, and only then adds the prefix through
 * extendedForm. A path already carrying a literal prefix leaves before the resolving step. Nothing
 * is kept between calls.
 */
#include "platform/win/wide_path.h"

#include <windows.h>

#include "base/utf16.h"
#include "platform/win/win_error.h"
#include "platform/win_path.h"

namespace ferrywise::platform::win {
namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

void appendWide(std::wstring& out, char32_t cp) {
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
    // give 0xDE00.
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

// Decodes UTF-16; `exact` makes an unpaired surrogate a failure instead of U+FFFD.
std::optional<std::string> decode(std::wstring_view utf16, bool exact) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = static_cast<char16_t>(utf16[i]);
    // The bounds test must precede the look at the next unit; a high surrogate at the very end
    // falls to the unpaired branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<char16_t>(utf16[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (exact) return std::nullopt;
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    if (auto cp = nextUtf8(utf8, pos)) {
      appendWide(out, *cp);
    } else {
      out += static_cast<wchar_t>(0xFFFD);
      ++pos;
    }
  }
  return out;
}

// Dereferencing needs no check: without `exact`, decode has no path that returns none.
std::string fromWide(std::wstring_view utf16) { return *decode(utf16, false); }

std::optional<std::string> exactFromWide(std::wstring_view utf16) { return decode(utf16, true); }

std::wstring extendedForm(std::wstring_view fullPath) {
  // Tested before the share case, since these prefixes also begin with two backslashes: "\\?\C:\a"
  // would otherwise become "\\?\UNC\?\C:\a".
  if (startsWith(fullPath, kExtended) || startsWith(fullPath, kDevice)) return std::wstring(fullPath);
  if (startsWith(fullPath, L"\\\\")) return std::wstring(kExtendedUnc) + std::wstring(fullPath.substr(2));
  bool drive = fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\' &&
               ((fullPath[0] >= L'A' && fullPath[0] <= L'Z') || (fullPath[0] >= L'a' && fullPath[0] <= L'z'));
  if (drive) return std::wstring(kExtended) + std::wstring(fullPath);
  return std::wstring(fullPath);
}

std::wstring withoutExtendedPrefix(std::wstring_view path) {
  // The longer prefix goes first because it begins with the shorter one; the other order would
  // turn "\\?\UNC\server\share" into "UNC\server\share".
  if (startsWith(path, kExtendedUnc)) return L"\\\\" + std::wstring(path.substr(kExtendedUnc.size()));
  if (startsWith(path, kExtended)) return std::wstring(path.substr(kExtended.size()));
  return std::wstring(path);
}

std::string withoutExtendedPrefix(std::string_view path) { return withoutLongPathPrefix(path); }

Result<std::wstring> systemPath(std::string_view path) {
  if (path.empty()) return win32Error(path, ERROR_PATH_NOT_FOUND);
  // NUL would cut the path short in every call below.
  if (path.find('\0') != std::string_view::npos) return win32Error("путь содержит символ NUL", ERROR_INVALID_NAME);
  std::wstring wide = toWide(path);
  // Already literal: the caller has taken Windows' normalisation out of the way on purpose.
  if (startsWith(wide, kExtended) || startsWith(wide, kDevice)) return wide;
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return lastWin32Error(path);
    // On success the length leaves out the terminator, so it is below the buffer size; otherwise
    // the loop asks again with the size reported.
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size needed, terminator included
  }
  return extendedForm(full);
}

}  // namespace ferrywise::platform::win
