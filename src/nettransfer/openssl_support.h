// What the OpenSSL-based parts share: turning OpenSSL's error queue into an error value, and the system's
// cryptographic random source.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace ferrywise::nettransfer {

// `what` with the reason OpenSSL queued last, if any; empties the calling thread's error queue.
Error opensslError(std::string_view what);

// Fills `buffer` from the operating system's cryptographic random source.
Status systemRandomBytes(std::span<unsigned char> buffer);

}  // namespace ferrywise::nettransfer
