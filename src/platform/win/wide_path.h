// UTF-8 text as the UTF-16 the wide Win32 functions take, and paths in the form that lifts the MAX_PATH limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::platform::win {

// UTF-8 as UTF-16; a byte that is not well-formed UTF-8 becomes U+FFFD.
std::wstring toWide(std::string_view utf8);
// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromWide(std::wstring_view utf16);
// UTF-16 as UTF-8, or none when it holds an unpaired surrogate (a name no UTF-8 text could open again).
std::optional<std::string> exactFromWide(std::wstring_view utf16);

// A full path ("C:\a", "\\server\share\a") with the prefix that makes Windows take it literally and
// without the MAX_PATH limit: "\\?\C:\a", "\\?\UNC\server\share\a". Paths that already carry a "\\?\"
// or "\\.\" prefix, and anything else, come back unchanged.
std::wstring extendedForm(std::wstring_view fullPath);
// A path without the prefix extendedForm adds, as the user would write it.
std::wstring withoutExtendedPrefix(std::wstring_view path);
std::string withoutExtendedPrefix(std::string_view path);

// The path as the file functions get it: made full by the system's own rules (against the working folder,
// "." and ".." resolved, "/" read as "\", trailing dots and spaces of elements dropped as Win32 drops them),
// then in extended form. Because the extended form is taken literally, everything Win32 would normalise
// must be normalised before the prefix goes on.
Result<std::wstring> systemPath(std::string_view path);

}  // namespace ferrywise::platform::win
