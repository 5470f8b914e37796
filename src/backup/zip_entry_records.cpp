/*
 * Turns each entry the writer puts out into the ZIP metadata around its data, collecting totals as
 * the data goes by. One record is open at a time: begin() starts it, addOverhead() and addBlock()
 * grow it, and end() closes it and files it for directory(), which runs after the last entry.
 * Since no total is known at the start, the local header goes out without them and the descriptor
 * and central record carry them.
 */
#include "backup/zip_entry_records.h"

#include <zlib.h>

#include <algorithm>

#include "backup/winzip_aes.h"

namespace ferrywise::backup::zip {

std::string EntryRecords::begin(const EntryOptions& options, bool encrypted, uint64_t offset) {
  // Replacing the whole record drops an entry that was begun but never ended, so it leaves no
  // trace in the directory.
  current_ = CentralRecord();
  current_.name = options.name;
  current_.versionMadeBy = options.versionMadeBy;
  // AE-2 leaves the CRC out: the authentication code stands for it.
  if (encrypted) current_.aes = AesExtra{.version = 2, .strength = kAesStrength256, .method = kMethodDeflate};
  // Names are UTF-8; the flag tells tools that would otherwise read a non-ASCII name in a DOS code page.
  bool ascii = std::all_of(options.name.begin(), options.name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A plain entry with an ASCII name gets 8; an encrypted one with a non-ASCII name gets 8 + 1 +
  // 2048 = 2057.
  current_.flags = static_cast<uint16_t>(kFlagDataDescriptor | (encrypted ? kFlagEncrypted : 0) |
                                         (ascii ? 0 : kFlagUtf8));
  current_.method = encrypted ? kMethodAes : kMethodDeflate;
  if (options.timestamped) current_.time = toDosDateTime(options.modifiedNs);
  current_.externalAttributes = options.externalAttributes;
  current_.localHeaderOffset = offset;

  LocalHeader header;  // the CRC and sizes follow the data
  header.flags = current_.flags;
  header.method = current_.method;
  header.time = current_.time;
  return encodeLocalHeader(header, options.name, encrypted ? encodeAesExtra(*current_.aes) : std::string());
}

void EntryRecords::addOverhead(size_t size) { current_.compressedSize += size; }

void EntryRecords::addBlock(size_t size, uint32_t crc, uint64_t inputSize) {
  current_.compressedSize += size;
  // Joins the two checksums without rereading any input, which works only if blocks arrive in
  // input order. The starting 0 is the CRC of no input, so the first block's own CRC comes out
  // unchanged.
  current_.crc = static_cast<uint32_t>(crc32_combine(current_.crc, crc, static_cast<z_off_t>(inputSize)));
  current_.uncompressedSize += inputSize;
}

std::string EntryRecords::end() {
  // Cleared before the descriptor is built, so that it and the central record agree. A caller that
  // wants the real crc() must ask before end().
  if (current_.aes) current_.crc = 0;
  std::string descriptor = encodeDataDescriptor(
      {.crc = current_.crc, .compressedSize = current_.compressedSize, .uncompressedSize = current_.uncompressedSize});
  central_.push_back(std::move(current_));
  return descriptor;
}

void EntryRecords::directory(uint64_t offset, const std::function<bool(std::string_view)>& put) const {
  // Summed from the encoded records, since names and extra fields make their lengths vary. The
  // first record must land exactly at `offset`, because the end records are computed from both
  // numbers.
  uint64_t size = 0;
  for (const CentralRecord& record : central_) {
    std::string bytes = encodeCentralRecord(record);
    size += bytes.size();
    if (!put(bytes)) return;
  }
  put(encodeEndRecords({.entries = central_.size(), .size = size, .offset = offset}));
}

}  // namespace ferrywise::backup::zip
