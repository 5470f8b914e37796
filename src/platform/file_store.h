// Reading and writing file contents by Windows path: what the copier needs beyond listing and status.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/win_path.h"

namespace ferrywise::platform {

// Tells two paths to one file apart from two files: the volume and the file's index on it.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What an open file reports about itself.
struct FileInfo {
  int64_t size = 0;          // 0 for a folder, as Windows reports it
  uint32_t permissions = 0;  // mode bits; a read-only file has no write bit (0444 on Windows)
  int64_t modifiedNs = 0;    // nanoseconds since 1970-01-01 UTC
  FileIdentity identity;
};

class ReadFile {
 public:
  virtual ~ReadFile() = default;
  virtual Result<FileInfo> info() const = 0;
  // Reads up to buffer.size() bytes at the current position; 0 at the end of the file.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
  // Reads up to buffer.size() bytes at `offset`, leaving the position alone; safe from several threads.
  // 0 at or beyond the end of the file.
  virtual Result<size_t> readAt(int64_t offset, std::span<char> buffer) const = 0;
};

// The buffer a copy of file data goes through, one per worker.
inline constexpr size_t kCopyBufferSize = 65536;

// One step of moving data from a read file to a write file. Read and write failures are told apart
// because the caller names a different file for each.
struct ChunkCopy {
  size_t bytes = 0;        // bytes written to the destination by this step
  bool endOfFile = false;  // the source had nothing more to give
  Status readError;
  Status writeError;
};

class WriteFile {
 public:
  // Closes the file if close() was not called.
  virtual ~WriteFile() = default;
  // Writes all of `data` at the current position.
  virtual Status write(std::string_view data) = 0;
  // Moves at most buffer.size() bytes from the source's position to this file's, through the system's own
  // copy facility when both files allow it, otherwise through `buffer`.
  virtual ChunkCopy copyFrom(ReadFile& source, std::span<char> buffer) = 0;
  // Hands the written data to the disk.
  virtual Status flush() = 0;
  // Sets the open file's access and modification times; files that cannot leave it to the store's setTimes.
  virtual Status setTimes(int64_t accessNs, int64_t modifiedNs) {
    (void)accessNs;
    (void)modifiedNs;
    return Error("время файла задается по пути");
  }
  virtual Status close() = 0;
};

// Everything from the file's position to its end; an error once more than `limit` bytes come.
inline Result<std::string> readToEnd(ReadFile& file, size_t limit = std::string::npos) {
  std::string content;
  // Grown once to the size the file has now, not by doubling through the copies of a large file.
  if (auto info = file.info(); info && info->size > 0) {
    content.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(info->size), limit)));
  }
  char buffer[65536];
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return got.error();
    if (*got == 0) return content;
    if (*got > limit - content.size()) return Error("файл слишком велик");
    content.append(buffer, *got);
  }
}

// The plain way of copyFrom, for files that have no faster one.
inline ChunkCopy copyThroughBuffer(ReadFile& source, WriteFile& destination, std::span<char> buffer) {
  ChunkCopy step;
  auto got = source.read(buffer);
  if (!got) {
    step.readError = got.error();
    return step;
  }
  if (*got == 0) {
    step.endOfFile = true;
    return step;
  }
  if (auto failed = destination.write(std::string_view(buffer.data(), *got))) {
    step.writeError = std::move(failed);
    return step;
  }
  step.bytes = *got;
  return step;
}

// What openReadNoFollow says of a link, and of a device or pipe, on every platform.
inline Error linkNotOpened(std::string_view path) { return Error(std::string(path) + ": это ссылка, а не сам файл"); }
inline Error notPlainFile(std::string_view path) { return Error(std::string(path) + ": это не обычный файл"); }

class FileStore {
 public:
  virtual ~FileStore() = default;

  virtual Result<std::unique_ptr<ReadFile>> openRead(std::string_view path) const = 0;
  // Opens the plain file the path names itself: a link there (even one put in place after the path was
  // listed), a folder or a device is refused, so that what is read is never somewhere else. Only the last
  // element is held to this; the folders above it are followed as they are.
  virtual Result<std::unique_ptr<ReadFile>> openReadNoFollow(std::string_view path) const = 0;
  // The identity of what the path names, following links.
  virtual Result<FileIdentity> identity(std::string_view path) const = 0;
  // What the opened file would report about itself, for what the path names (following links). By default
  // through openRead; a store that can ask without opening the file, far cheaper per file, says so here.
  virtual Result<FileInfo> infoOf(std::string_view path) const;
  // Creates the folder and every missing folder above it; an existing folder is success.
  virtual Status createDirectories(std::string_view path) const = 0;
  // Creates the file, or empties it when present, open for reading and writing. `permissions` apply only
  // to a file this call creates.
  virtual Result<std::unique_ptr<WriteFile>> createOrTruncate(std::string_view path, uint32_t permissions) const = 0;
  virtual Status setTimes(std::string_view path, int64_t accessNs, int64_t modifiedNs) const = 0;
  // Removes a file, or a folder that is empty.
  virtual Status remove(std::string_view path) const = 0;
  // Moves the file `from` to `to` on the same volume, replacing a file there in one step.
  virtual Status rename(std::string_view from, std::string_view to) const = 0;
  // The bytes the current user may still write on the volume that holds `path`.
  virtual Result<int64_t> availableBytes(std::string_view path) const = 0;
  // Creates a new folder in `parent` that only the current user can open, its name `prefix` and a random
  // part, and returns its path.
  virtual Result<std::string> createPrivateDirectory(std::string_view parent, std::string_view prefix) const = 0;

  // A new file beside `target` (same folder, so it can be renamed over it) under a name of its own, for a
  // write that puts its result in place only when complete; see ReplacingFile.
  struct Temporary {
    std::unique_ptr<WriteFile> file;
    std::string path;
  };
  virtual Result<Temporary> createBeside(std::string_view target, uint32_t permissions) const;
  // Hands the written data of every file system that holds one of `paths` to the disk, as one batch per file
  // system (the files' own flush then need not be called one by one).
  virtual Status flushVolumesOf(const std::vector<std::string>& paths) const = 0;
  // True when no element of `path` below `base` (`base` itself excluded) is a link or junction, so the path
  // names a place inside `base`. Missing elements are no links.
  virtual Result<bool> staysInside(std::string_view base, std::string_view path) const = 0;

  // The file's whole content.
  Result<std::string> readWholeFile(std::string_view path) const {
    auto file = openRead(path);
    if (!file) return file.error();
    return readToEnd(**file);
  }

  // Replaces the file's content with `data`, creating the file (writable) and its folders as needed. The
  // old content stays whole until the new one is complete.
  Status writeWholeFile(std::string_view path, std::string_view data) const;

 private:
  // Temporary names: a random part drawn once per store and a count, since drawing randomness per file
  // costs more than copying a small one.
  const uint64_t temporarySalt_ = randomSalt();
  mutable std::atomic<uint64_t> temporaryCount_{0};
  static uint64_t randomSalt();
};

// True for the name of a temporary file that createBeside makes ("~ferrywise-<16 hex digits>.part"), so that
// one a killed run left behind can be found.
bool isTemporaryName(std::string_view name);

// Fails when the volume of `path` (made absolute against `workingDirectory`) has fewer than `required` bytes
// free; a requirement of 0 or less passes without asking.
Status checkDiskSpace(const FileStore& store, std::string_view workingDirectory, std::string_view path,
                      int64_t required);

// One way of writing a file: the data goes to a temporary file beside the target, which takes the target's
// name only once it is complete. A write that fails or is abandoned leaves the old target as it was and
// removes the temporary file.
class ReplacingFile {
 public:
  static Result<ReplacingFile> create(const FileStore& store, std::string target, uint32_t permissions);
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Abandons the write unless it was committed.
  ~ReplacingFile();

  WriteFile& file() { return *file_; }
  const std::string& target() const { return target_; }
  const std::string& temporaryPath() const { return temporary_; }

  // Closes the data (flushing it to the disk first when asked) and sets its times; the file stays under its
  // temporary name. A failure abandons the write.
  Status finish(bool flush, std::optional<int64_t> modifiedNs = std::nullopt);
  // Finishes the data when that was not done, then renames it over the target. A failure abandons the write.
  Status commit();
  // Closes and removes the temporary file; the target is untouched.
  void abandon();
  // Finishes the data (flushed to the disk) when that was not done and leaves it under its temporary name,
  // for a later run to take over; the target is untouched. A failure abandons the write.
  Status keep();

 private:
  ReplacingFile(const FileStore& store, std::string target, FileStore::Temporary temporary);

  const FileStore* store_;
  std::string target_;
  std::string temporary_;
  std::unique_ptr<WriteFile> file_;
  bool finished_ = false;
  bool done_ = false;  // committed or abandoned
};

}  // namespace ferrywise::platform
