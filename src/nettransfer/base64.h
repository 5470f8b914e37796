// Base64 (RFC 4648, the standard alphabet, padded) for the handshake's binary values inside JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrywise::nettransfer {

std::string encodeBase64(std::string_view bytes);
// None for anything but the canonical padded form: a peer's value decodes one way only.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace ferrywise::nettransfer
