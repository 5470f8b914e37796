// Reading a manifest from its peer: rows taken as the text goes by, never the whole document built first, so
// that what the receiver holds stays near the size of the text, and no larger than a real scan needs.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "nettransfer/records.h"

namespace ferrywise::nettransfer {

struct ManifestLimits {
  size_t maxText = size_t{512} << 20;  // of JSON, after gzip
  size_t maxRows = 2'000'000;
  size_t maxPath = kMaxRowPathBytes;  // sourceUser and each row's relPath, originalKey and absPath
};

// The manifest in `text` (JSON), read as decodeRecord reads every record: unknown keys ignored, missing or null
// keys empty, a value of the wrong type an error naming its key. Past a limit it is refused; and so is one
// whose rows would take more than about twice its text in memory (thousands of empty rows), which no sender
// writes. "targetSystem" is kept as compact JSON text.
Result<ManifestResp> readManifest(std::string_view text, const ManifestLimits& limits = {});
// The same from gzip data, inflated as the reading goes.
Result<ManifestResp> readGzipManifest(std::string_view gzipData, const ManifestLimits& limits = {});

}  // namespace ferrywise::nettransfer
