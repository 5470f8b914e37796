// Files and folders through the wide Win32 API, every path in extended form so long paths work.
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace ferrywise::platform::win {

class WinFileSystem final : public FileSystem {
 public:
  Result<std::vector<DirEntry>> listDirectory(std::string_view path) const override;
  Result<FileStatus> linkStatus(std::string_view path) const override;
  Result<FileStatus> status(std::string_view path) const override;
};

// True for reparse tags that make their entry a name for something elsewhere (symbolic links, junctions):
// those are links. Other reparse points (deduplicated, compressed or cloud files) hold their own data and
// are the files or folders they look like. A reparse point without a tag (0) is taken for a link.
bool isLinkReparseTag(uint32_t tag);

}  // namespace ferrywise::platform::win
