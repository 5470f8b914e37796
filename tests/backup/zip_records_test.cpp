/*
 * Checks the encoders and decoders of the single ZIP records against each other, on byte strings
 * alone. A test fills in a record, encodes it, checks the length or some raw fields at their fixed
 * positions, then decodes the bytes and compares the whole record. Values on both sides of 0xFFFF
 * and 0xFFFFFFFF decide whether the classic or the ZIP64 form is expected. The last test feeds the
 * decoders records cut short and, where there is a signature, a changed one.
 */
#include "backup/zip_format.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ferrywise::backup::zip {
namespace {

// One more than kMax32 and so the smallest value that does not fit 32 bits; kMax32 itself fits but
// serves as the ZIP64 mark.
constexpr uint64_t k4GiB = 1ull << 32;

// Gives the error text, or an empty string on success, so that one string comparison covers both
// outcomes.
template <class T>
std::string refusal(const Result<T>& decoded) {
  return decoded ? std::string() : decoded.error().message();
}

// A record that needs neither ZIP64 nor AES, so a case states just what it changes. The sizes and
// the offset differ from each other, which makes swapped fields visible. versionNeeded stays at
// its default, as the encoder works it out.
CentralRecord sampleRecord(std::string name) {
  CentralRecord record;
  record.versionMadeBy = 0x0314;
  record.flags = kFlagDataDescriptor;
  record.method = kMethodDeflate;
  record.time = {0x28c3, 0x5264};
  record.crc = 0x1234abcd;
  record.compressedSize = 700;
  record.uncompressedSize = 1500;
  record.localHeaderOffset = 4096;
  record.externalAttributes = 0x81a40000;
  record.name = std::move(name);
  return record;
}

// Each record as the writer fills it in (version needed 2.0, nothing decoded yet) comes back from its bytes
// as the reader sees it: values whole, version 4.5 and the ZIP64 mark where a value needed the ZIP64 field.
TEST(ZipRecordsCentral, WrittenRecordsDecodeToTheirValues) {
  struct Case {
    const char* what;
    std::function<void(CentralRecord&)> change;
    size_t zip64Values;  // values in the ZIP64 field
  };
  const AesExtra aes{.version = 2, .strength = 3, .method = kMethodDeflate};
  // The ZIP64 field stores only the values that need it, so a lone offset has to be recognised by
  // which classic field is saturated. 0xFFFFFFFF would fit 32 bits, but there it means "look in
  // the ZIP64 field", so it moves as well.
  const std::vector<Case> cases = {
      {"plain entry", [](CentralRecord&) {}, 0},
      {"ZIP64 sizes",
       [](CentralRecord& r) {
         // The low 32 bits are 7 and 9, so a value cut to 32 bits would come back as a different
         // number.
         r.compressedSize = 5 * k4GiB + 7;
         r.uncompressedSize = 6 * k4GiB + 9;
       },
       2},
      {"ZIP64 offset only", [](CentralRecord& r) { r.localHeaderOffset = k4GiB + 1; }, 1},
      {"a size of exactly 0xFFFFFFFF", [](CentralRecord& r) { r.uncompressedSize = kMax32; }, 1},
      {"all three in ZIP64",
       [](CentralRecord& r) {
         r.compressedSize = k4GiB;
         r.uncompressedSize = k4GiB + 2;
         r.localHeaderOffset = 3 * k4GiB;
       },
       3},
      {"AES extra",
       [&](CentralRecord& r) {
         r.flags |= kFlagEncrypted;
         r.method = kMethodAes;
         r.crc = 0;
         r.aes = aes;
       },
       0},
      {"AES extra after a ZIP64 offset",
       [&](CentralRecord& r) {
         r.flags |= kFlagEncrypted;
         r.method = kMethodAes;
         r.aes = aes;
         r.localHeaderOffset = 9 * k4GiB;
       },
       1},
      {"UTF-8 name",
       [](CentralRecord& r) {
         // Lengths count bytes: these 19 characters take 33 bytes in UTF-8.
         r.name = "Документы/отчёт.txt";
         r.flags |= kFlagUtf8;
       },
       0},
      {"empty entry at offset 0",
       [](CentralRecord& r) {
         r.compressedSize = 0;
         r.uncompressedSize = 0;
         r.localHeaderOffset = 0;
         r.crc = 0;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CentralRecord written = sampleRecord("folder/file.txt");
    c.change(written);
    std::string bytes = encodeCentralRecord(written);

    // A ZIP64 field is a 4-byte header plus 8 bytes per value: three values give 28, and one value
    // beside the 11-byte AES field gives 4 + 8 + 11 = 23. With no such value the field is left out
    // altogether.
    size_t extraSize = (c.zip64Values ? 4 + 8 * c.zip64Values : 0) + (written.aes ? kAesExtraSize : 0);
    ASSERT_EQ(bytes.size(), kCentralHeaderSize + written.name.size() + extraSize);
    EXPECT_EQ(get16(bytes.data() + 30), extraSize);
    // Directory records follow one another without a gap, so this size is what leads to the next
    // one.
    ASSERT_EQ(*centralRecordSize(bytes), bytes.size());
    // A classic field saturates exactly when its value moved to the ZIP64 field.
    EXPECT_EQ(get32(bytes.data() + 20) == kMax32, written.compressedSize >= kMax32);
    EXPECT_EQ(get32(bytes.data() + 24) == kMax32, written.uncompressedSize >= kMax32);
    EXPECT_EQ(get32(bytes.data() + 42) == kMax32, written.localHeaderOffset >= kMax32);

    // The encoder derives the version and the decoder sets the ZIP64 mark; neither is filled in
    // beforehand.
    CentralRecord expected = written;
    expected.versionNeeded = c.zip64Values ? kVersionZip64 : kVersionDefault;
    expected.zip64 = c.zip64Values > 0;
    auto decoded = decodeCentralRecord(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(*decoded, expected);
    EXPECT_EQ(encodeCentralRecord(*decoded), bytes) << "what was read writes the same bytes";
  }
}

// Fields a reader has no use for are passed over, and an AES field counts only for method 99.
TEST(ZipRecordsCentral, DecodingPassesOverFieldsItDoesNotUse) {
  CentralRecord record = sampleRecord("a.bin");
  record.method = kMethodAes;
  record.aes = AesExtra{.version = 1, .strength = 2, .method = kMethodStored};
  std::string bytes = encodeCentralRecord(record);
  std::string unknown;
  put16(unknown, 0x5455);  // a time stamp field
  put16(unknown, 5);
  unknown += "12345";
  // The length 5 is given because the bytes contain zeros, at which a plain C string would end.
  const std::string torn("\x0a\x00\x09\x00\x01", 5);  // claims 9 bytes of data, has 1
  const std::string comment = "a comment";
  // The unknown field goes in front of the AES field, so the decoder must step over its 4 + 5
  // bytes to get there. The torn field goes last in the extra area, where no other field follows
  // it.
  bytes.insert(kCentralHeaderSize + record.name.size(), unknown);
  bytes += torn + comment;
  // Only the low bytes of the two lengths are set: 9 + 11 + 5 = 25 and the comment's 9 each fit
  // one byte, and the high bytes are already 0.
  bytes[30] = static_cast<char>(unknown.size() + kAesExtraSize + torn.size());
  bytes[32] = static_cast<char>(comment.size());

  auto decoded = decodeCentralRecord(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(*decoded, record);

  // The AES field stays in the bytes and only the method changes. One byte is enough, since 99 and
  // the deflate method both leave the high byte at 0.
  bytes[10] = static_cast<char>(kMethodDeflate);
  decoded = decodeCentralRecord(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_FALSE(decoded->aes) << "an AES field of an entry that is not method 99";
}

TEST(ZipRecordsCentral, Zip64FieldShorterThanTheSaturatedValuesIsRefused) {
  CentralRecord record = sampleRecord("big.bin");
  record.compressedSize = 2 * k4GiB;
  record.uncompressedSize = 3 * k4GiB;
  std::string bytes = encodeCentralRecord(record);
  size_t field = kCentralHeaderSize + record.name.size();
  // Both sizes are saturated, so the field must hold 16 bytes; its length stands 2 bytes in, after
  // the ID. The extra area keeps its own length, so just this field is inconsistent.
  bytes[field + 2] = 8;  // the field now holds the uncompressed size only
  EXPECT_EQ(refusal(decodeCentralRecord(bytes)), "архив повреждён: неверное поле ZIP64: big.bin");
}

// The local header says where the entry's data begins: after its name and extra field.
TEST(ZipRecordsLocal, HeaderDecodesToItsFieldsAndSizes) {
  struct Case {
    const char* what;
    LocalHeader header;
    std::string name;
    std::string extra;
  };
  // CRC and sizes stay at their defaults: with the data descriptor flag they follow the data.
  LocalHeader streamed;
  streamed.flags = kFlagDataDescriptor | kFlagUtf8;
  streamed.method = kMethodDeflate;
  streamed.time = {0x28c3, 0x5264};
  LocalHeader encrypted = streamed;
  encrypted.flags = kFlagDataDescriptor | kFlagEncrypted;
  encrypted.method = kMethodAes;
  LocalHeader sized;
  sized.crc = 0xdeadbeef;
  sized.compressedSize = 10;
  sized.uncompressedSize = 10;
  const std::vector<Case> cases = {
      {"streamed, UTF-8 name", streamed, "Документы/отчёт.txt", ""},
      {"AES extra", encrypted, "secret.bin", encodeAesExtra({.version = 2, .strength = 3, .method = kMethodDeflate})},
      {"sizes ahead of the data", sized, "stored.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = encodeLocalHeader(c.header, c.name, c.extra);
    // The name is passed for the error messages; comparing it with the one in the bytes is not
    // part of this decoder.
    auto decoded = decodeLocalHeader(bytes, c.name);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    LocalHeader expected = c.header;
    expected.nameSize = static_cast<uint16_t>(c.name.size());
    expected.extraSize = static_cast<uint16_t>(c.extra.size());
    EXPECT_EQ(*decoded, expected);
    // size() is the distance from the header to the data: 30 + 10 + 11 = 51 in the AES case.
    ASSERT_EQ(decoded->size(), bytes.size());
    EXPECT_EQ(bytes.substr(kLocalHeaderSize), c.name + c.extra);
  }
}

// Up to 0xFFFE entries, a size and an offset below 4 GiB, the classic record alone holds the directory's
// place; past any of them the ZIP64 end record and its locator come first, and the classic fields that do
// not fit saturate.
TEST(ZipRecordsEnd, Zip64EndRecordsOnlyWhereAValueDoesNotFit) {
  struct Case {
    const char* what;
    DirectoryPlace place;
    bool zip64;
  };
  // Each limit is tried one below and exactly on it. The top value of a classic field serves as
  // the ZIP64 mark, so 0xFFFF entries or a size of 0xFFFFFFFF already need the ZIP64 records.
  const std::vector<Case> cases = {
      {"empty archive", {0, 0, 0}, false},
      {"0xFFFE entries", {0xFFFE, 3'000'000, 900'000'000}, false},
      {"0xFFFF entries", {0xFFFF, 3'000'000, 900'000'000}, true},
      {"size just below 0xFFFFFFFF", {10, kMax32 - 1, 100}, false},
      {"size of 0xFFFFFFFF", {10, kMax32, 100}, true},
      {"offset just below 0xFFFFFFFF", {10, 100, kMax32 - 1}, false},
      {"offset of 0xFFFFFFFF", {10, 100, kMax32}, true},
      {"all three past the classic fields", {70'000'000, 5 * k4GiB, 9 * k4GiB}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DirectoryPlace& place = c.place;
    std::string bytes = encodeEndRecords(place);
    // The order is ZIP64 end record, locator, classic record: 56 + 20 + 22 = 98 bytes, with the
    // classic one behind the first 76.
    size_t zip64Size = c.zip64 ? kZip64EndSize + kZip64LocatorSize : 0;
    ASSERT_EQ(bytes.size(), zip64Size + kEndSize);

    auto end = decodeEndRecord(std::string_view(bytes).substr(zip64Size));
    ASSERT_TRUE(end.ok()) << end.error().message();
    // Each classic field saturates on its own: 70'000'000 entries become 65535, while in the case
    // of 0xFFFF entries the size and offset keep their values.
    EXPECT_EQ(end->entries, std::min<uint64_t>(place.entries, kMax16));
    EXPECT_EQ(end->entriesOnDisk, end->entries);
    EXPECT_EQ(end->directorySize, std::min<uint64_t>(place.size, kMax32));
    EXPECT_EQ(end->directoryOffset, std::min<uint64_t>(place.offset, kMax32));
    EXPECT_EQ(end->disk, 0);
    EXPECT_EQ(end->directoryDisk, 0);
    if (!c.zip64) continue;

    auto locator = decodeZip64Locator(std::string_view(bytes).substr(kZip64EndSize));
    ASSERT_TRUE(locator);
    EXPECT_EQ(*locator, (Zip64Locator{.recordDisk = 0, .recordOffset = place.offset + place.size, .disks = 1}))
        << "the ZIP64 end record follows the directory";
    auto zip64 = decodeZip64EndRecord(bytes);
    ASSERT_TRUE(zip64.ok()) << zip64.error().message();
    Zip64EndRecord expected;
    // The ZIP64 record holds each value in full, also those that still fit the classic record.
    expected.entriesOnDisk = place.entries;
    expected.entries = place.entries;
    expected.directorySize = place.size;
    expected.directoryOffset = place.offset;
    EXPECT_EQ(*zip64, expected);
  }
}

TEST(ZipRecordsEnd, CommentAndDiskNumbersComeBack) {
  // The numbers all differ, so a mix-up between fields on one side shows. Disk numbers other than
  // 0 come back as they are; the decoders do not refuse them.
  EndRecord end{.disk = 1, .directoryDisk = 2, .entriesOnDisk = 3, .entries = 4, .directorySize = 5,
                .directoryOffset = 6, .comment = "archive comment"};
  auto decoded = decodeEndRecord(encodeEndRecord(end));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(*decoded, end);

  Zip64EndRecord zip64{.versionMadeBy = 0x031e, .versionNeeded = 46, .disk = 7, .directoryDisk = 8,
                       .entriesOnDisk = 9, .entries = 10, .directorySize = 11, .directoryOffset = 12};
  auto decodedZip64 = decodeZip64EndRecord(encodeZip64EndRecord(zip64));
  ASSERT_TRUE(decodedZip64.ok()) << decodedZip64.error().message();
  EXPECT_EQ(*decodedZip64, zip64);
}

// Every record cut short of what its decoder needs, or with a garbled signature, is refused with the
// reader's message, and never read past.
TEST(ZipRecordsDamage, CutOrGarbledRecordsAreRefused) {
  struct Case {
    const char* record;
    std::string bytes;
    size_t needed;  // the part it decodes: the local header leaves its name to the reader
    // Returns an empty string when the bytes decode. The locator and AES decoders give no message
    // on failure, so "none" stands for it.
    std::function<std::string(std::string_view)> refusal;
    std::string cut;
    std::string garbled;
  };
  CentralRecord central = sampleRecord("dir/a.txt");
  // With a ZIP64 offset and an AES field the record has 46 + 9 + 12 + 11 = 78 bytes, and the cuts
  // also fall inside both extra fields.
  central.localHeaderOffset = 5 * k4GiB;
  central.method = kMethodAes;
  central.aes = AesExtra{.version = 2, .strength = 3, .method = kMethodDeflate};
  const std::string centralBytes = encodeCentralRecord(central);
  const std::string localBytes = encodeLocalHeader(LocalHeader(), "a.txt", "");
  // The comment counts as part of the record: 22 + 4 = 26 bytes are needed, and a cut inside
  // "note" is refused.
  const std::string endBytes = encodeEndRecord({.entries = 1, .comment = "note"});
  const std::string zip64Bytes = encodeZip64EndRecord({});
  const std::string locatorBytes = encodeZip64Locator({.recordOffset = 77});
  const std::string aesBytes = encodeAesExtra({.version = 2, .strength = 3, .method = kMethodDeflate}).substr(4);

  const std::vector<Case> cases = {
      {"central", centralBytes, centralBytes.size(),
       [](std::string_view b) { return refusal(decodeCentralRecord(b)); },
       "архив повреждён: центральный каталог обрывается",
       "архив повреждён: неверная подпись записи центрального каталога"},
      {"local", localBytes, kLocalHeaderSize, [](std::string_view b) { return refusal(decodeLocalHeader(b, "a.txt")); },
       "архив повреждён: локальный заголовок вне файла: a.txt",
       "архив повреждён: неверная подпись локального заголовка: a.txt"},
      {"end, comment included", endBytes, endBytes.size(),
       [](std::string_view b) { return refusal(decodeEndRecord(b)); },
       "архив повреждён: не найдена запись конца центрального каталога",
       "архив повреждён: не найдена запись конца центрального каталога"},
      {"ZIP64 end", zip64Bytes, kZip64EndSize, [](std::string_view b) { return refusal(decodeZip64EndRecord(b)); },
       "архив повреждён: запись ZIP64 конца центрального каталога вне файла",
       "архив повреждён: неверная подпись записи ZIP64 конца центрального каталога"},
      {"ZIP64 locator", locatorBytes, kZip64LocatorSize,
       [](std::string_view b) { return decodeZip64Locator(b) ? std::string() : "none"; }, "none", "none"},
      {"AES field data", aesBytes, 7, [](std::string_view b) { return decodeAesExtra(b) ? std::string() : "none"; },
       "none", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_LE(c.needed, c.bytes.size());
    // The whole bytes must decode first, or the refusals below would prove nothing.
    EXPECT_EQ(c.refusal(c.bytes), "");
    for (size_t size = 0; size < c.needed; ++size) {
      // Exactly `size` bytes of their own, so that a read past them shows under the sanitizers.
      std::vector<char> cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_EQ(c.refusal(std::string_view(cut.data(), cut.size())), c.cut) << size << " bytes";
    }
    if (c.garbled.empty()) continue;  // the AES field has no signature
    std::string garbled = c.bytes;
    // One bit of the signature changes while the length stays whole, so a length check cannot be
    // what refuses the record.
    garbled[0] ^= 1;
    EXPECT_EQ(c.refusal(garbled), c.garbled);
  }
}

}  // namespace
}  // namespace ferrywise::backup::zip
