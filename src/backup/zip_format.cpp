/*
 * Converts between the ZIP structs and their little-endian bytes, field by field at fixed offsets.
 * Encoders append in layout order and decoders check the length and, where there is one, the
 * signature before they read further. Values too wide for a classic field are written there as all
 * ones and in full in a ZIP64 structure, and the central record's decoder undoes this. The
 * functions share no state, so each result depends on the arguments alone.
 */
#include "backup/zip_format.h"

#include <algorithm>
#include <chrono>

namespace ferrywise::backup::zip {
namespace {

// Clamps instead of truncating: 5,000,000,000 becomes 0xFFFFFFFF, the mark that sends a reader to
// ZIP64, where a plain cast would leave the believable but wrong 705,032,704.
uint32_t saturated32(uint64_t value) { return static_cast<uint32_t>(std::min(value, kMax32)); }
uint16_t saturated16(uint64_t value) { return static_cast<uint16_t>(std::min(value, kMax16)); }

// Walks the fields as id, size and data. The record's method, sizes and offset must already be
// filled in, since they decide whether an AES field counts and which values a ZIP64 field
// supplies. Only a ZIP64 field that is too short is an error; an AES field that is too short
// leaves `aes` unset.
Status decodeExtraFields(std::string_view extra, CentralRecord& record) {
  while (extra.size() >= 4) {
    uint16_t id = get16(extra.data());
    uint16_t size = get16(extra.data() + 2);
    // The loop condition guarantees 4 bytes, so the subtraction cannot wrap around.
    if (size > extra.size() - 4) break;  // a torn last field: ignored, as other readers do
    std::string_view data = extra.substr(4, size);
    if (id == kZip64ExtraId) {
      if (auto failed = decodeZip64Extra(data, record)) return failed;
    } else if (id == kAesExtraId && record.method == kMethodAes) {
      if (auto aes = decodeAesExtra(data)) record.aes = aes;
    }
    extra.remove_prefix(4 + size);
  }
  return std::nullopt;
}

}  // namespace

Error damaged(std::string_view what) { return Error("архив повреждён: " + std::string(what)); }

Error damaged(std::string_view what, std::string_view name) {
  return Error("архив повреждён: " + std::string(what) + ": " + std::string(name));
}

// Packs the time as hour, minute and half seconds in 5, 6 and 5 bits, and the date as years since
// 1980, month and day in 7, 4 and 5 bits. For 2024-03-15 13:45:31 the time is 13 * 2048 + 45 * 32
// + 15 = 28079 and the date is 44 * 512 + 3 * 32 + 15 = 22639.
DosDateTime toDosDateTime(int64_t unixNs) {
  using namespace std::chrono;
  // Whole seconds, rounded towards the past also for times before 1970.
  auto seconds = floor<std::chrono::seconds>(sys_time<nanoseconds>(nanoseconds(unixNs)));
  auto day = floor<days>(seconds);
  year_month_day date(day);
  hh_mm_ss clock(seconds - day);
  int year = static_cast<int>(date.year());
  // The earliest moment is 1980-01-01 00:00:00. Month and day count from 1, so the date is 33 and
  // not 0.
  if (year < 1980) return {0, static_cast<uint16_t>((1 << 5) | 1)};
  // Seven bits of year reach 1980 + 127 = 2107; a later year would spill out of the 16-bit date.
  // The clamp gives 23:59:58 on 31 December, as seconds are kept in twos.
  if (year > 2107) {
    return {static_cast<uint16_t>((23 << 11) | (59 << 5) | (58 / 2)),
            static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  DosDateTime dos;
  dos.time = static_cast<uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                   (clock.seconds().count() / 2));
  dos.date = static_cast<uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                   static_cast<unsigned>(date.day()));
  return dos;
}

std::string encodeAesExtra(const AesExtra& aes) {
  std::string extra;
  extra.reserve(kAesExtraSize);
  put16(extra, kAesExtraId);
  // The size counts only the data after the 4-byte header: version 2, vendor 2, strength 1 and
  // method 2 bytes.
  put16(extra, 7);
  put16(extra, aes.version);
  extra += "AE";
  extra.push_back(static_cast<char>(aes.strength));
  put16(extra, aes.method);
  return extra;
}

std::optional<AesExtra> decodeAesExtra(std::string_view data) {
  if (data.size() < 7) return std::nullopt;
  AesExtra aes;
  aes.version = get16(data.data());
  // Bytes 2 and 3 are the vendor mark, hence the jump from offset 0 to 4.
  aes.strength = static_cast<uint8_t>(data[4]);
  aes.method = get16(data.data() + 5);
  return aes;
}

std::string encodeZip64Extra(const CentralRecord& record) {
  // The limit itself counts as too big: a classic field holding 0xFFFFFFFF means that the value is
  // elsewhere, so a size of exactly that must move too.
  bool bigUncompressed = record.uncompressedSize >= kMax32;
  bool bigCompressed = record.compressedSize >= kMax32;
  bool bigOffset = record.localHeaderOffset >= kMax32;
  std::string extra;
  if (!bigUncompressed && !bigCompressed && !bigOffset) return extra;
  put16(extra, kZip64ExtraId);
  // With 5 GiB uncompressed, 3 GiB compressed and an offset of 6 GiB, two values move: the size is
  // 16 and the whole field takes 20 bytes.
  put16(extra, static_cast<uint16_t>(8 * (bigUncompressed + bigCompressed + bigOffset)));
  if (bigUncompressed) put64(extra, record.uncompressedSize);
  if (bigCompressed) put64(extra, record.compressedSize);
  if (bigOffset) put64(extra, record.localHeaderOffset);
  return extra;
}

// The field does not say which values it holds, so the classic fields already in `record` decide,
// taken in the same order as the encoder writes them. On failure the values read before the short
// one stay replaced.
Status decodeZip64Extra(std::string_view data, CentralRecord& record) {
  size_t at = 0;
  for (uint64_t* value : {&record.uncompressedSize, &record.compressedSize, &record.localHeaderOffset}) {
    // A value that fits was not moved and uses up no bytes here. It also means that a repeated
    // field normally changes nothing, as the first one has already replaced the marks.
    if (*value != kMax32) continue;
    if (at + 8 > data.size()) return damaged("неверное поле ZIP64", record.name);
    *value = get64(data.data() + at);
    at += 8;
    record.zip64 = true;
  }
  return std::nullopt;
}

std::string encodeCentralRecord(const CentralRecord& record) {
  std::string extra = encodeZip64Extra(record);
  bool zip64 = !extra.empty();
  if (record.aes) extra += encodeAesExtra(*record.aes);
  std::string out;
  out.reserve(kCentralHeaderSize + record.name.size() + extra.size());
  put32(out, kCentralHeaderSignature);
  put16(out, record.versionMadeBy);
  // Raises the default 20 to 45 when a ZIP64 field is present, and never lowers a version that is
  // already higher.
  put16(out, zip64 ? std::max(record.versionNeeded, kVersionZip64) : record.versionNeeded);
  put16(out, record.flags);
  put16(out, record.method);
  put16(out, record.time.time);
  put16(out, record.time.date);
  put32(out, record.crc);
  // Saturation starts at the same limit as encodeZip64Extra, so the field holds the mark exactly
  // when the full value is in the extra field.
  put32(out, saturated32(record.compressedSize));
  put32(out, saturated32(record.uncompressedSize));
  put16(out, static_cast<uint16_t>(record.name.size()));
  put16(out, static_cast<uint16_t>(extra.size()));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, record.externalAttributes);
  put32(out, saturated32(record.localHeaderOffset));
  out += record.name;
  out += extra;
  return out;
}

Result<size_t> centralRecordSize(std::string_view bytes) {
  if (bytes.size() < kCentralHeaderSize) return damaged("центральный каталог обрывается");
  const char* h = bytes.data();
  if (get32(h) != kCentralHeaderSignature) return damaged("неверная подпись записи центрального каталога");
  // Adds the name, extra field and comment lengths. The result may exceed `bytes`: at most it is
  // 46 + 3 * 65535 = 196651, so a caller holding only the fixed part learns how much more to read.
  return kCentralHeaderSize + get16(h + 28) + get16(h + 30) + get16(h + 32);
}

Result<CentralRecord> decodeCentralRecord(std::string_view bytes) {
  auto size = centralRecordSize(bytes);
  if (!size) return size.error();
  // This check keeps the name and extra field reads below within `bytes`.
  if (bytes.size() < *size) return damaged("центральный каталог обрывается");
  const char* h = bytes.data();
  CentralRecord record;
  record.versionMadeBy = get16(h + 4);
  record.versionNeeded = get16(h + 6);
  record.flags = get16(h + 8);
  record.method = get16(h + 10);
  record.time = {get16(h + 12), get16(h + 14)};
  record.crc = get32(h + 16);
  record.compressedSize = get32(h + 20);
  record.uncompressedSize = get32(h + 24);
  uint16_t nameSize = get16(h + 28);
  uint16_t extraSize = get16(h + 30);
  record.externalAttributes = get32(h + 38);
  record.localHeaderOffset = get32(h + 42);
  record.name.assign(h + kCentralHeaderSize, nameSize);
  // Comes last because it needs the method, the sizes and the offset, and its messages use the
  // name.
  if (auto failed = decodeExtraFields(bytes.substr(kCentralHeaderSize + nameSize, extraSize), record)) {
    return *failed;
  }
  return record;
}

std::string encodeLocalHeader(LocalHeader header, std::string_view name, std::string_view extra) {
  // `header` is the function's own copy. Both lengths are set before header.size() is used to
  // reserve room, and whatever the caller had put in them is ignored.
  header.nameSize = static_cast<uint16_t>(name.size());
  header.extraSize = static_cast<uint16_t>(extra.size());
  std::string out;
  out.reserve(header.size());
  put32(out, kLocalHeaderSignature);
  put16(out, header.versionNeeded);
  put16(out, header.flags);
  put16(out, header.method);
  put16(out, header.time.time);
  put16(out, header.time.date);
  put32(out, header.crc);
  put32(out, header.compressedSize);
  put32(out, header.uncompressedSize);
  put16(out, header.nameSize);
  put16(out, header.extraSize);
  out += name;
  out += extra;
  return out;
}

// Checks only the 30 fixed bytes. The name and extra field they announce may lie beyond `bytes`,
// so a caller must compare header.size() with what it has.
Result<LocalHeader> decodeLocalHeader(std::string_view bytes, std::string_view entryName) {
  if (bytes.size() < kLocalHeaderSize) return damaged("локальный заголовок вне файла", entryName);
  const char* h = bytes.data();
  if (get32(h) != kLocalHeaderSignature) return damaged("неверная подпись локального заголовка", entryName);
  LocalHeader header;
  header.versionNeeded = get16(h + 4);
  header.flags = get16(h + 6);
  header.method = get16(h + 8);
  header.time = {get16(h + 10), get16(h + 12)};
  header.crc = get32(h + 14);
  header.compressedSize = get32(h + 18);
  header.uncompressedSize = get32(h + 22);
  header.nameSize = get16(h + 26);
  header.extraSize = get16(h + 28);
  return header;
}

std::string encodeDataDescriptor(const DataDescriptor& descriptor) {
  std::string out;
  put32(out, kDataDescriptorSignature);
  put32(out, descriptor.crc);
  // One big size widens both, so the descriptor takes either 16 or 24 bytes, never a mix.
  if (descriptor.compressedSize >= kMax32 || descriptor.uncompressedSize >= kMax32) {
    put64(out, descriptor.compressedSize);
    put64(out, descriptor.uncompressedSize);
  } else {
    put32(out, static_cast<uint32_t>(descriptor.compressedSize));
    put32(out, static_cast<uint32_t>(descriptor.uncompressedSize));
  }
  return out;
}

std::string encodeEndRecord(const EndRecord& end) {
  std::string out;
  out.reserve(kEndSize + end.comment.size());
  put32(out, kEndSignature);
  put16(out, end.disk);
  put16(out, end.directoryDisk);
  put16(out, end.entriesOnDisk);
  put16(out, end.entries);
  put32(out, end.directorySize);
  put32(out, end.directoryOffset);
  put16(out, static_cast<uint16_t>(end.comment.size()));
  out += end.comment;
  return out;
}

Result<EndRecord> decodeEndRecord(std::string_view bytes) {
  const char* p = bytes.data();
  // The order matters: the length test comes first, so the signature and comment length are read
  // only when present, and the subtraction cannot go below zero. Bytes after the comment are
  // accepted.
  if (bytes.size() < kEndSize || get32(p) != kEndSignature || bytes.size() - kEndSize < get16(p + 20)) {
    return damaged("не найдена запись конца центрального каталога");
  }
  EndRecord end;
  end.disk = get16(p + 4);
  end.directoryDisk = get16(p + 6);
  end.entriesOnDisk = get16(p + 8);
  end.entries = get16(p + 10);
  end.directorySize = get32(p + 12);
  end.directoryOffset = get32(p + 16);
  end.comment.assign(p + kEndSize, get16(p + 20));
  return end;
}

std::string encodeZip64EndRecord(const Zip64EndRecord& end) {
  std::string out;
  out.reserve(kZip64EndSize);
  put32(out, kZip64EndSignature);
  // 56 - 12 = 44, leaving out the 4-byte signature and this 8-byte field.
  put64(out, kZip64EndSize - 12);  // the size counts what follows this field
  put16(out, end.versionMadeBy);
  put16(out, end.versionNeeded);
  put32(out, end.disk);
  put32(out, end.directoryDisk);
  put64(out, end.entriesOnDisk);
  put64(out, end.entries);
  put64(out, end.directorySize);
  put64(out, end.directoryOffset);
  return out;
}

Result<Zip64EndRecord> decodeZip64EndRecord(std::string_view bytes) {
  if (bytes.size() < kZip64EndSize) return damaged("запись ZIP64 конца центрального каталога вне файла");
  const char* p = bytes.data();
  if (get32(p) != kZip64EndSignature) return damaged("неверная подпись записи ZIP64 конца центрального каталога");
  Zip64EndRecord end;
  // Starts at 12, past the signature and the record's own size, which is not examined.
  end.versionMadeBy = get16(p + 12);
  end.versionNeeded = get16(p + 14);
  end.disk = get32(p + 16);
  end.directoryDisk = get32(p + 20);
  end.entriesOnDisk = get64(p + 24);
  end.entries = get64(p + 32);
  end.directorySize = get64(p + 40);
  end.directoryOffset = get64(p + 48);
  return end;
}

std::string encodeZip64Locator(const Zip64Locator& locator) {
  std::string out;
  out.reserve(kZip64LocatorSize);
  put32(out, kZip64LocatorSignature);
  put32(out, locator.recordDisk);
  put64(out, locator.recordOffset);
  put32(out, locator.disks);
  return out;
}

std::optional<Zip64Locator> decodeZip64Locator(std::string_view bytes) {
  // A mismatch is an ordinary answer here and not damage, hence an empty optional instead of an
  // error.
  if (bytes.size() < kZip64LocatorSize || get32(bytes.data()) != kZip64LocatorSignature) return std::nullopt;
  Zip64Locator locator;
  locator.recordDisk = get32(bytes.data() + 4);
  locator.recordOffset = get64(bytes.data() + 8);
  locator.disks = get32(bytes.data() + 16);
  return locator;
}

std::string encodeEndRecords(const DirectoryPlace& directory) {
  std::string out;
  // Each limit counts as overflow in itself: 65,535 entries would be written as 0xFFFF, which is
  // also the mark for a saturated count.
  if (directory.entries >= kMax16 || directory.size >= kMax32 || directory.offset >= kMax32) {
    Zip64EndRecord zip64;
    zip64.entriesOnDisk = directory.entries;
    zip64.entries = directory.entries;
    zip64.directorySize = directory.size;
    zip64.directoryOffset = directory.offset;
    out += encodeZip64EndRecord(zip64);
    // The ZIP64 end record starts where the directory stops: an offset of 5,000,000,000 and a size
    // of 1,000 give 5,000,001,000. This holds only if the returned bytes are written straight
    // after the directory.
    out += encodeZip64Locator({.recordDisk = 0, .recordOffset = directory.offset + directory.size, .disks = 1});
  }
  // Written in both cases and last, with only the values that do not fit saturated. In the example
  // above the offset becomes 0xFFFFFFFF while the size stays 1,000.
  EndRecord end;
  end.entriesOnDisk = saturated16(directory.entries);
  end.entries = saturated16(directory.entries);
  end.directorySize = saturated32(directory.size);
  end.directoryOffset = saturated32(directory.offset);
  out += encodeEndRecord(end);
  return out;
}

}  // namespace ferrywise::backup::zip
