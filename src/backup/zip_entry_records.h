// The records around the entries' data, built as the writer puts each entry out: its local header, the
// CRC and sizes its blocks add up to, its data descriptor, and at the end the central directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/zip_format.h"
#include "backup/zip_writer.h"

namespace ferrywise::backup::zip {

class EntryRecords {
 public:
  // Begins the entry that starts at `offset`: its local header. An encrypted entry is WinZip AES-256, AE-2.
  std::string begin(const EntryOptions& options, bool encrypted, uint64_t offset);
  // Counts bytes of the entry's data that hold no input: the encryption's salt, verifier and code.
  void addOverhead(size_t size);
  // Counts a block of the entry's data: `size` bytes of it for `inputSize` bytes of input whose CRC-32 is
  // `crc`.
  void addBlock(size_t size, uint32_t crc, uint64_t inputSize);
  // The CRC-32 and the size of the entry's input so far.
  uint32_t crc() const { return current_.crc; }
  uint64_t size() const { return current_.uncompressedSize; }
  // Ends the entry: its data descriptor. Its central record is kept for the directory.
  std::string end();

  // The central directory of the entries ended, which begins at `offset`, and the end records: each piece
  // goes to `put`, which stops the rest by returning false.
  void directory(uint64_t offset, const std::function<bool(std::string_view)>& put) const;

 private:
  CentralRecord current_;
  std::vector<CentralRecord> central_;
};

}  // namespace ferrywise::backup::zip
