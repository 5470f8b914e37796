// Files and folders as the core sees them: Windows paths only, never host paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::platform {

enum class EntryType { File, Directory, Symlink, Other };

struct FileStatus {
  EntryType type = EntryType::Other;
  int64_t size = 0;
  std::chrono::system_clock::time_point modified{};  // last write; the epoch when the system gives none
};

struct DirEntry {
  std::string name;
  EntryType type = EntryType::Other;
  int64_t size = 0;
  bool sizeKnown = false;  // false when the listing could not read the entry's status
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The folder's entries sorted by name (byte order), each with its type and size; links are not followed.
  virtual Result<std::vector<DirEntry>> listDirectory(std::string_view path) const = 0;
  // Status of the path itself; a link is reported as a link.
  virtual Result<FileStatus> linkStatus(std::string_view path) const = 0;
  // Status of what the path names, following links.
  virtual Result<FileStatus> status(std::string_view path) const = 0;
};

}  // namespace ferrywise::platform
