// Win32 error codes as the errors the core branches on: the same Russian texts and kinds the POSIX stand-in
// gives for the corresponding errno values, with the Win32 code kept as the system code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::platform::win {

// The Russian text for a Win32 error code.
std::string describeWin32(uint32_t code);
ErrorKind kindOfWin32(uint32_t code);
// "<subject>: <text>" with the kind and code of `code`; just the text when `subject` is empty.
Error win32Error(std::string_view subject, uint32_t code);
// win32Error with GetLastError(), read before anything else can change it.
Error lastWin32Error(std::string_view subject);

}  // namespace ferrywise::platform::win
