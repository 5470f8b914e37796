// A ZIP reader with random access through the central directory (ZIP64 included): Stored and Deflate
// entries, plain or WinZip AES (AE-1, AE-2). CRC-32 and the authentication code are checked when an entry's
// data has been read to its end. Archives come from outside: every offset and size is checked against the
// file before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_store.h"

namespace ferrywise::backup::zip {

class AesEntryKeys;

struct ZipEntry {
  std::string name;  // as stored, read as UTF-8 whatever the flags say
  uint16_t flags = 0;
  uint16_t method = 0;        // the actual compression method (from the AES extra field for method 99)
  uint16_t versionNeeded = 0;
  uint16_t versionMadeBy = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t externalAttributes = 0;
  int aesVersion = 0;   // 0 when not AES-encrypted, else 1 or 2
  int aesStrength = 0;  // 1, 2, 3 for 128, 192, 256 bits
  bool zip64 = false;   // a ZIP64 extra field gave a size or the offset

  bool encrypted() const { return (flags & 1) != 0; }
  bool isDirectory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

class ZipReader {
 public:
  // Reads the end records, the central directory and the local headers. An archive in which the local
  // header, name, extra field and data of one entry overlap those of another, or the central directory, is
  // refused. Entries are read through `file`'s readAt, so several threads may read entries of one reader at
  // once.
  static Result<std::shared_ptr<const ZipReader>> open(std::shared_ptr<const platform::ReadFile> file);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // A stream of the entry's uncompressed data; refused when the local header names another entry than the
  // central directory does. An encrypted entry needs the password: an empty one, or one whose verification
  // value does not match, gives an error of kind WrongPassword. A CRC-32 or authentication code mismatch is
  // an error of kind Mismatch of the read that reaches the end of the data.
  Result<std::unique_ptr<platform::ReadFile>> openEntry(size_t index, std::string_view password) const;
  // The same with the keys an encrypted entry was written with, derived before (null: from the password):
  // the salt and verification value in the archive must be theirs.
  Result<std::unique_ptr<platform::ReadFile>> openEntry(size_t index, std::string_view password,
                                                        const AesEntryKeys* keys) const;

 private:
  explicit ZipReader(std::shared_ptr<const platform::ReadFile> file) : file_(std::move(file)) {}

  std::shared_ptr<const platform::ReadFile> file_;
  uint64_t fileSize_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace ferrywise::backup::zip
