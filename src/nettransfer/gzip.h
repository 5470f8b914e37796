// Gzip in memory, for manifests: they carry the sender's whole scan and shrink well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::nettransfer {

// As much as a frame may carry: nothing larger could have been sent uncompressed either.
inline constexpr size_t kMaxGzipOutput = size_t{1} << 30;

// One gzip member at the default level (6).
Result<std::string> CompressGzipData(std::string_view data);

// The content of gzip data (members one after another are read as one content), checked against each
// member's CRC and length. Output beyond `maxOutput` bytes stops the reading with an error, so a small
// input that inflates without end costs no more than that.
Result<std::string> DecompressGzipData(std::string_view data, size_t maxOutput = kMaxGzipOutput);

}  // namespace ferrywise::nettransfer
