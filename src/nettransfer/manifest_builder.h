// The manifest of what the server serves, with each row's size read from the file system.
#pragma once

#include <map>
#include <string>

#include "nettransfer/records.h"
#include "platform/file_system.h"

namespace ferrywise::nettransfer {

// What the server serves; replaced whole, never changed in place.
struct ServerDataPayload {
  std::string SourceUser;
  std::map<std::string, std::string> FlatFiles;  // selection path -> path on this PC
  std::string TargetSystem;                      // raw JSON, possibly empty
};

inline constexpr size_t kMaxManifestWorkers = 32;
inline constexpr const char* kRegistryPrefix = "Registry:";

// Sizes come from up to 32 threads at once, since a selection can hold many entries on a slow disk. Registry
// rows and paths that cannot be examined have size 0.
ManifestResp BuildManifest(const ServerDataPayload& data, const platform::FileSystem& files);

}  // namespace ferrywise::nettransfer
