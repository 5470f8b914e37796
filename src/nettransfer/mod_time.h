// A file's modification time as the manifest carries it: UTC in RFC 3339 form, with as many fractional
// digits as the time has (up to nanoseconds), such as "2024-05-01T09:30:00.1234567Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrywise::nettransfer {

// `ns` is nanoseconds since 1970-01-01 UTC.
std::string formatModTime(int64_t ns);
// None for an empty text and for anything not in the form formatModTime writes (the "Z" included), or outside
// the years 1678 to 2261 (what nanoseconds in 64 bits hold).
std::optional<int64_t> parseModTime(std::string_view text);

}  // namespace ferrywise::nettransfer
