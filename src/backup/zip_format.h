// The ZIP records the writer makes and the reader reads: signatures, layouts, little-endian fields, MS-DOS
// time, and for each record its encoder (a plain struct in, bytes out) beside its decoder (bytes in, the
// struct or an error out). A decoder checks what the record's own bytes can tell; where the record lies and
// how it fits the rest of the file is the reader's to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::backup::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodAes = 99;

inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr uint16_t kFlagUtf8 = 1 << 11;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kAesExtraId = 0x9901;
inline constexpr size_t kAesExtraSize = 11;  // header and its 7 bytes of data

inline constexpr uint16_t kVersionDefault = 20;
inline constexpr uint16_t kVersionZip64 = 45;

// Values at or above these do not fit the classic fields and move to ZIP64 records.
inline constexpr uint64_t kMax32 = 0xFFFFFFFF;
inline constexpr uint64_t kMax16 = 0xFFFF;

inline void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}
inline void put32(std::string& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value & 0xffff));
  put16(out, static_cast<uint16_t>(value >> 16));
}
inline void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value & 0xffffffff));
  put32(out, static_cast<uint32_t>(value >> 32));
}

inline uint16_t get16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get32(const char* p) {
  return static_cast<uint32_t>(get16(p)) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}
inline uint64_t get64(const char* p) {
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// How the reader says an archive is damaged: "архив повреждён: <what>", and the entry's name after it.
Error damaged(std::string_view what);
Error damaged(std::string_view what, std::string_view name);

struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;

  bool operator==(const DosDateTime&) const = default;
};

// The UTC calendar time of `unixNs` in MS-DOS form, seconds rounded down to even. Times before 1980 or
// after 2107 cannot be expressed and are clamped to the first or last moment the form holds.
DosDateTime toDosDateTime(int64_t unixNs);

// ---- the WinZip AES extra field ----

struct AesExtra {
  uint16_t version = 0;   // 1 or 2; AE-2 leaves the CRC 0, the authentication code stands for it
  uint8_t strength = 0;   // 1, 2, 3 for 128, 192, 256 bits
  uint16_t method = 0;    // the compression under the encryption

  bool operator==(const AesExtra&) const = default;
};

// The whole field, its header included: kAesExtraSize bytes.
std::string encodeAesExtra(const AesExtra& aes);
// From the field's data (what follows its header). The vendor bytes are not checked, as other readers do
// not; data shorter than the field's 7 bytes says nothing.
std::optional<AesExtra> decodeAesExtra(std::string_view data);

// ---- the central directory record and its ZIP64 extra field ----

// One central directory record, its sizes and offset whole. The ZIP64 extra field holds, in this order,
// the uncompressed size, the compressed size and the offset, each only where the value does not fit its
// classic field, which then holds 0xFFFFFFFF.
struct CentralRecord {
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = kVersionDefault;  // written as 4.5 at least where the record has a ZIP64 field
  uint16_t flags = 0;
  uint16_t method = kMethodStored;  // as stored: 99 for AES, whose field names the compression
  DosDateTime time;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t externalAttributes = 0;
  std::string name;
  std::optional<AesExtra> aes;  // written after the ZIP64 field; read only where the method is 99
  // Decoded: a ZIP64 field gave a size or the offset. The encoder writes the field where the values need
  // it, whatever this says.
  bool zip64 = false;

  bool operator==(const CentralRecord&) const = default;
};

// The ZIP64 field `record` needs, its header included; empty where every value fits its classic field.
std::string encodeZip64Extra(const CentralRecord& record);
// Takes from the field's data the values whose classic field in `record` holds 0xFFFFFFFF.
Status decodeZip64Extra(std::string_view data, CentralRecord& record);

std::string encodeCentralRecord(const CentralRecord& record);
// The length of the record `bytes` begins with, name, extra field and comment included, from its fixed
// part alone.
Result<size_t> centralRecordSize(std::string_view bytes);
// The record `bytes` begins with. Extra fields other than ZIP64 and AES, a torn last extra field, and the
// comment are passed over.
Result<CentralRecord> decodeCentralRecord(std::string_view bytes);

// ---- the local header and the data descriptor ----

// A local header's fixed part. Its name and extra field follow it; the reader checks the name against the
// central directory and reads nothing from the extra field.
struct LocalHeader {
  uint16_t versionNeeded = kVersionDefault;
  uint16_t flags = 0;
  uint16_t method = kMethodStored;
  DosDateTime time;
  uint32_t crc = 0;  // 0, as are the sizes, where a data descriptor follows the data
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameSize = 0;
  uint16_t extraSize = 0;

  // Where the entry's data begins, counted from the header.
  uint64_t size() const { return kLocalHeaderSize + nameSize + extraSize; }
  bool operator==(const LocalHeader&) const = default;
};

// The whole header: the fixed part, its name and extra sizes taken from `name` and `extra`, then they.
std::string encodeLocalHeader(LocalHeader header, std::string_view name, std::string_view extra);
// The fixed part `bytes` begins with; `entryName` is how messages name the entry.
Result<LocalHeader> decodeLocalHeader(std::string_view bytes, std::string_view entryName);

// Follows an entry's data when its sizes were not known at its local header. Readers take the sizes from the
// central directory, so nothing here reads it back.
struct DataDescriptor {
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

// The sizes take 8 bytes each where either does not fit 4.
std::string encodeDataDescriptor(const DataDescriptor& descriptor);

// ---- the end records ----

// The classic end of central directory record; where the ZIP64 end record follows the directory, its values
// are the real ones and these may be saturated.
struct EndRecord {
  uint16_t disk = 0;  // the disk numbers are other than 0 only in an archive split over several files
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  std::string comment;

  bool operator==(const EndRecord&) const = default;
};

std::string encodeEndRecord(const EndRecord& end);
// The record `bytes` begins with; refused when its comment runs past them.
Result<EndRecord> decodeEndRecord(std::string_view bytes);

struct Zip64EndRecord {
  uint16_t versionMadeBy = kVersionZip64;
  uint16_t versionNeeded = kVersionZip64;
  uint32_t disk = 0;
  uint32_t directoryDisk = 0;
  uint64_t entriesOnDisk = 0;
  uint64_t entries = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;

  bool operator==(const Zip64EndRecord&) const = default;
};

// The record without extensible data, as its size field says.
std::string encodeZip64EndRecord(const Zip64EndRecord& end);
// The record `bytes` begins with; extensible data after its fixed part is passed over.
Result<Zip64EndRecord> decodeZip64EndRecord(std::string_view bytes);

// Stands right before the classic end record and points at the ZIP64 end record.
struct Zip64Locator {
  uint32_t recordDisk = 0;  // the disk the ZIP64 end record is on
  uint64_t recordOffset = 0;
  uint32_t disks = 1;

  bool operator==(const Zip64Locator&) const = default;
};

std::string encodeZip64Locator(const Zip64Locator& locator);
// None where `bytes` does not begin with a locator: most archives have none.
std::optional<Zip64Locator> decodeZip64Locator(std::string_view bytes);

// Where the central directory lies and how many records it holds.
struct DirectoryPlace {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// The end records of a directory they follow directly: the ZIP64 end record and its locator first where
// the count, the size or the offset does not fit the classic record, whose fields then saturate.
std::string encodeEndRecords(const DirectoryPlace& directory);

}  // namespace ferrywise::backup::zip
