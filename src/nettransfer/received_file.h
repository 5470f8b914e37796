// One row of a sender received into a file beside its target: hashed as its bytes come, its length held
// against the manifest's, and read back once written, before anything takes the target's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "nettransfer/client.h"
#include "platform/content_hash.h"
#include "platform/file_store.h"

namespace ferrywise::nettransfer {

struct ReceivedFile {
  platform::ReplacingFile file;  // closed, still under its temporary name
  platform::ContentHash hash;    // of the bytes as they came over the connection
  std::optional<platform::FileInfo> info;  // the written file's, when it was read back
};

// Receives `relPath` into a file beside `target` (its folders made as needed). A row whose length differs from
// `expectedSize` (when given) fails, one that comes longer as soon as it passes that size, before more is
// written; with `readBack` the written file is read again and a content that differs from what came fails with
// an error of kind Mismatch. The file gets `modifiedNs` as its time, when given. A failure leaves the target as
// it was and no file beside.
Result<ReceivedFile> receiveBeside(const platform::FileStore& store, Client& client, const std::string& relPath,
                                   const std::string& target, std::optional<int64_t> expectedSize, bool readBack,
                                   std::optional<int64_t> modifiedNs = std::nullopt);

}  // namespace ferrywise::nettransfer
