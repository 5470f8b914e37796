// Gzip in memory, for manifests: they carry the sender's whole scan and shrink well.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::nettransfer {

// As much as a frame may carry: nothing larger could have been sent uncompressed either.
inline constexpr size_t kMaxGzipOutput = size_t{1} << 30;

// Gzip data inflated a piece at a time, for a reader that takes its content as it comes instead of whole.
class GzipReader {
 public:
  explicit GzipReader(std::string_view data);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // The next bytes of the content into `out` (not empty): at least one, or 0 at its end, which comes only
  // after every member's CRC and length checked. An error stays: every later call gives it again.
  Result<size_t> read(std::span<char> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One gzip member at the default level (6).
Result<std::string> CompressGzipData(std::string_view data);

// The content of gzip data (members one after another are read as one content), checked against each
// member's CRC and length. Output beyond `maxOutput` bytes stops the reading with an error, so a small
// input that inflates without end costs no more than that.
Result<std::string> DecompressGzipData(std::string_view data, size_t maxOutput = kMaxGzipOutput);

}  // namespace ferrywise::nettransfer
