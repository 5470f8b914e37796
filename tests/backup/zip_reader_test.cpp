/*
 * Checks that ZipReader gives back entries byte for byte and refuses damaged archives, all in
 * memory. Archives come by two routes: writeArchive runs the real ZipWriter, while handEntry
 * builds an entry for HandArchive whose fields a test can still alter before build(). The bytes
 * then pass through opening the archive, opening an entry and reading it to the end, and the
 * damage test pins down which of these steps must fail. Patch positions come from rawCentral and
 * rawEnd, read from the archive while it is intact.
 */
#include "backup/zip_reader.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "backup/winzip_aes.h"
#include "support/zip_fixtures.h"
#include "backup/zip_format.h"
#include "backup/zip_writer.h"

namespace ferrywise::backup::zip {
namespace {

using testing::aesExtra;
using testing::crcOf;
using testing::deflateRaw;
using testing::HandArchive;
using testing::HandEntry;
using testing::MemoryFile;
using testing::MemoryOutput;
using testing::openArchive;
using testing::randomBytes;
using testing::rawCentral;
using testing::rawEnd;
using testing::readEntry;
using testing::textBytes;

// Overwrites in place, so the length stays the same and positions found earlier remain valid for
// the next patch. Both bytes must lie inside the archive: at the very last byte, replace would
// lengthen the string.
void patch16(std::string& bytes, size_t at, uint16_t value) {
  std::string field;
  put16(field, value);
  bytes.replace(at, 2, field);
}
void patch32(std::string& bytes, size_t at, uint32_t value) {
  std::string field;
  put32(field, value);
  bytes.replace(at, 4, field);
}

struct Written {
  std::string name;
  std::string data;
  std::string password;
};

// The writer takes ownership of its MemoryOutput, so the bytes are reached through the Shared
// block that this function also holds. The snapshot comes after finish(), since the central
// directory and end record are the last part of a ZIP file.
std::string writeArchive(const std::vector<Written>& entries) {
  auto shared = std::make_shared<MemoryOutput::Shared>();
  ZipWriter writer(std::make_unique<MemoryOutput>(shared), 2);
  for (const Written& e : entries) {
    EntryOptions options;
    options.name = e.name;
    options.password = e.password;
    EXPECT_FALSE(writer.addFile(options, std::make_unique<MemoryFile>(e.data)));
  }
  EXPECT_FALSE(writer.finish());
  return shared->snapshot();
}

// An entry with the given AES wrapping (version 0 for none) around its stored or deflated data.
HandEntry handEntry(std::string name, const std::string& data, uint16_t method, int aesVersion, int strength,
                    std::string_view password, std::string_view salt = {}) {
  HandEntry entry;
  entry.name = std::move(name);
  entry.uncompressed = data.size();
  entry.crc = crcOf(data);
  std::string payload = method == kMethodDeflate ? deflateRaw(data) : data;
  if (aesVersion == 0) {
    entry.method = method;
    entry.payload = std::move(payload);
    return entry;
  }
  auto encryptor = salt.empty() ? WinZipAesEncryptor::create(password, strength)
                                : WinZipAesEncryptor::createWithSalt(password, strength, salt);
  EXPECT_TRUE(encryptor.ok());
  // encrypt() changes payload in place, and the authentication code covers the ciphertext, so
  // authCode() is asked for only afterwards. WinZip AES stores header, ciphertext and code in this
  // order.
  encryptor->encrypt(payload);
  entry.payload = encryptor->header() + payload + encryptor->authCode();
  // The header's method field says only "AES"; the real method moves into the extra field, from
  // where the reader has to recover it.
  entry.method = kMethodAes;
  entry.flags = kFlagEncrypted;
  entry.extra = aesExtra(aesVersion, strength, method);
  // AE-2 leaves the CRC field at zero and relies on the authentication code; AE-1 keeps the CRC.
  if (aesVersion == 2) entry.crc = 0;
  return entry;
}

TEST(ZipReaderFormats, StoredAndDeflatePlainAndAes) {
  const std::string data = textBytes(20'000);
  struct Case {
    const char* name;
    uint16_t method;
    int aesVersion;
    int strength;
    std::optional<uint32_t> crc;  // stored in place of the right one
    const char* error;            // nullptr: reads back
  };
  const Case cases[] = {
      {"stored", kMethodStored, 0, 0, std::nullopt, nullptr},
      {"deflate", kMethodDeflate, 0, 0, std::nullopt, nullptr},
      {"stored AE-1 128", kMethodStored, 1, 1, std::nullopt, nullptr},
      {"deflate AE-1 192", kMethodDeflate, 1, 2, std::nullopt, nullptr},
      {"deflate AE-2 256", kMethodDeflate, 2, 3, std::nullopt, nullptr},
      {"stored AE-2, CRC field ignored", kMethodStored, 2, 3, 0x12345678, nullptr},
      {"deflate AE-1, CRC checked", kMethodDeflate, 1, 3, 0x12345678, "ошибка контрольной суммы CRC-32: "},
      {"stored plain, CRC checked", kMethodStored, 0, 0, 0x12345678, "ошибка контрольной суммы CRC-32: "},
  };
  HandArchive archive;
  for (const Case& c : cases) {
    archive.entries.push_back(handEntry(c.name, data, c.method, c.aesVersion, c.strength, "пароль"));
    // Replaced after the payload is built, so the data stays valid and only the stated checksum is
    // wrong. The AE-2 entry must still read back, while the AE-1 and the plain one must fail.
    if (c.crc) archive.entries.back().crc = *c.crc;
  }
  auto reader = openArchive(archive.build());
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ZipEntry& entry = reader->entries()[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.method, c.method) << "the actual method, also behind AES";
    EXPECT_EQ(entry.aesVersion, c.aesVersion);
    EXPECT_EQ(entry.aesStrength, c.strength);
    EXPECT_EQ(entry.encrypted(), c.aesVersion != 0);

    // Opening succeeds even with a wrong CRC, because the checksum can be compared only once the
    // data has been read.
    auto stream = reader->openEntry(i, "пароль");
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    EXPECT_EQ((*stream)->info()->size, static_cast<int64_t>(data.size()));
    auto read = readEntry(*reader, i, "пароль", 1000);
    if (!c.error) {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_TRUE(*read == data);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), c.error + std::string(c.name));
    }
  }
}

TEST(ZipReaderFormats, Zip64ExtraFieldAndEndRecords) {
  HandArchive archive;
  archive.zip64End = true;
  archive.entries.push_back(handEntry("first", "short", kMethodStored, 0, 0, ""));
  archive.entries.push_back(handEntry("zip64", textBytes(3000), kMethodDeflate, 0, 0, ""));
  archive.entries.back().zip64Fields = true;
  std::string bytes = archive.build();

  auto reader = openArchive(bytes);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), 2u);
  const ZipEntry& entry = reader->entries()[1];
  EXPECT_TRUE(entry.zip64);
  EXPECT_FALSE(reader->entries()[0].zip64);
  EXPECT_EQ(entry.uncompressedSize, 3000u);
  // The second entry starts right after the first one's header, its 5-byte name and its 5 stored
  // bytes. With the first header at 0 and 30 bytes long, that is 30 + 5 + 5 = 40.
  EXPECT_EQ(entry.localHeaderOffset, rawCentral(bytes)[0].offset + kLocalHeaderSize + 5 + 5);
  EXPECT_EQ(*readEntry(*reader, 1, ""), textBytes(3000));

  // The ZIP64 field shortened to one of the three values it has to hold.
  auto central = rawCentral(bytes);
  // The field's length sits 2 bytes in, after its ID. Three values make 24 bytes; writing 8 leaves
  // the length of the whole extra area alone, so the record still ends where it should and only
  // this field is inconsistent.
  patch16(bytes, central[1].at + kCentralHeaderSize + central[1].name.size() + 2, 8);
  auto damaged = ZipReader::open(std::make_shared<MemoryFile>(bytes));
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message(), "архив повреждён: неверное поле ZIP64: zip64");
}

// The step at which a damaged archive must be refused. A case for a later step requires the
// earlier ones to succeed, so a check that moves to another step shows as a failure.
enum class Stage { Open, OpenEntry, Read };

// Archives damaged in every field the reader trusts: each is refused with a message at the stage where the
// damage can first be seen, without reading beyond the file or producing more than the declared size.
TEST(ZipReaderHostile, DamagedArchivesAreRefused) {
  const std::string plain = textBytes(5000, 1);
  const std::string secret = textBytes(3000, 2);
  const std::string base = writeArchive({{"a.txt", plain, ""}, {"b.bin", secret, "pw"}});
  const auto central = rawCentral(base);
  const auto end = rawEnd(base);
  ASSERT_EQ(central.size(), 2u);
  const size_t a = central[0].at;
  const size_t b = central[1].at;
  // a.txt comes first, so its local header starts at 0 and its data at 30 + 5 = 35. The data of
  // b.bin also lies behind the AES extra field of its local header.
  const size_t aData = kLocalHeaderSize + central[0].name.size();  // our local headers of plain entries
  const size_t bData = central[1].offset + kLocalHeaderSize + central[1].name.size() + kAesExtraSize;

  // Meant to be inserted directly in front of the classic end record, which is where a ZIP64
  // locator belongs. The argument is the position it claims for the ZIP64 end record.
  auto zip64Locator = [](uint64_t recordOffset) {
    std::string locator;
    put32(locator, kZip64LocatorSignature);
    put32(locator, 0);
    put64(locator, recordOffset);
    put32(locator, 1);
    return locator;
  };
  // Builds a ZIP64 end record with its locator behind it. It has to be inserted at end.at, because
  // that is the position the locator names.
  auto zip64Record = [&](uint64_t count, uint64_t size, uint64_t offset) {
    std::string record;
    put32(record, kZip64EndSignature);
    // The size field leaves out the 4-byte signature and its own 8 bytes: 56 - 12 = 44.
    put64(record, kZip64EndSize - 12);
    put16(record, 45);
    put16(record, 45);
    put32(record, 0);
    put32(record, 0);
    put64(record, count);
    put64(record, count);
    put64(record, size);
    put64(record, offset);
    return record + zip64Locator(end.at);
  };

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    Stage stage;
    size_t entry;
    // For altered compressed data or ciphertext this is just the entry's name, as the flipped bits
    // may trip one check or another.
    std::string message;  // a part of it
  };
  // Several numbers sit next to a limit. 21 bytes is one short of the smallest end record. The
  // offset 0xFFFFFFF0 stays below 0xFFFFFFFF, which would refer to ZIP64 values instead. A locator
  // pointing at 0 lands on a local header, whose signature differs. In the overlap cases the
  // distance to the next structure plus 1 runs over by one byte. The AES entry has 16 bytes of
  // salt, 2 of verification value and 10 of code, so a compressed size of 20 is below 28, and its
  // ciphertext starts at bData + 18.
  const std::vector<Case> cases = {
      {"empty file", [](std::string& z) { z.clear(); }, Stage::Open, 0, "не найдена запись конца"},
      {"shorter than an end record", [](std::string& z) { z.resize(21); }, Stage::Open, 0, "не найдена запись конца"},
      {"end record cut", [](std::string& z) { z.pop_back(); }, Stage::Open, 0, "не найдена запись конца"},
      {"only the first half", [](std::string& z) { z.resize(z.size() / 2); }, Stage::Open, 0,
       "не найдена запись конца"},
      {"directory cut in the middle", [&](std::string& z) { z.erase(b + 10, 30); }, Stage::Open, 0,
       "центральный каталог выходит за пределы файла"},
      {"directory offset past the file", [&](std::string& z) { patch32(z, end.at + 16, 0xFFFFFFF0); }, Stage::Open,
       0, "центральный каталог выходит за пределы файла"},
      {"directory size past the file", [&](std::string& z) { patch32(z, end.at + 12, 0x7FFFFFFF); }, Stage::Open,
       0, "центральный каталог выходит за пределы файла"},
      {"more entries than the directory holds",
       [&](std::string& z) {
         // Both counts are patched so that they agree. 0xFFFE is the largest count taken
         // literally; 0xFFFF would refer to the ZIP64 record.
         patch16(z, end.at + 8, 0xFFFE);
         patch16(z, end.at + 10, 0xFFFE);
       },
       Stage::Open, 0, "число записей не соответствует"},
      {"central record signature", [&](std::string& z) { z[b] ^= 1; }, Stage::Open, 0,
       "неверная подпись записи центрального каталога"},
      {"name running past the directory", [&](std::string& z) { patch16(z, b + 28, 0xFFFF); }, Stage::Open, 0,
       "центральный каталог обрывается"},
      {"ZIP64 locator pointing past the file", [&](std::string& z) { z.insert(end.at, zip64Locator(1ull << 62)); },
       Stage::Open, 0, "запись ZIP64 конца центрального каталога вне файла"},
      {"ZIP64 locator pointing at no record", [&](std::string& z) { z.insert(end.at, zip64Locator(0)); },
       Stage::Open, 0, "неверная подпись записи ZIP64"},
      {"ZIP64 directory past the file",
       [&](std::string& z) { z.insert(end.at, zip64Record(2, end.directorySize, 1ull << 40)); }, Stage::Open, 0,
       "центральный каталог выходит за пределы файла"},
      {"ZIP64 count of 2^40 entries",
       [&](std::string& z) { z.insert(end.at, zip64Record(1ull << 40, end.directorySize, end.directoryOffset)); },
       Stage::Open, 0, "число записей не соответствует"},
      // Records that share data would unpack a small archive into far more than it holds.
      {"two records of one local entry",
       [&](std::string& z) {
         // A copy of the first directory record becomes a third one, so two records point at the
         // same local header. Count and directory size are raised to match, which leaves the
         // shared data as the only thing to object to.
         std::string record = z.substr(a, b - a);
         patch16(z, end.at + 8, 3);
         patch16(z, end.at + 10, 3);
         patch32(z, end.at + 12, static_cast<uint32_t>(end.directorySize + record.size()));
         // The insertion comes last because it pushes the end record back, after which end.at no
         // longer points at it.
         z.insert(end.at, record);
       },
       Stage::Open, 0, "архив повреждён: данные записей перекрываются: a.txt, a.txt"},
      {"data running into the next entry",
       [&](std::string& z) { patch32(z, a + 20, static_cast<uint32_t>(central[1].offset - aData + 1)); }, Stage::Open,
       0, "архив повреждён: данные записей перекрываются: a.txt, b.bin"},
      {"data running into the central directory",
       [&](std::string& z) { patch32(z, b + 20, static_cast<uint32_t>(end.directoryOffset - bData + 1)); },
       Stage::Open, 0, "архив повреждён: данные записи перекрывают центральный каталог: b.bin"},

      {"local header signature", [](std::string& z) { z[0] ^= 1; }, Stage::OpenEntry, 0,
       "неверная подпись локального заголовка: a.txt"},
      {"local name other than the central one", [](std::string& z) { z[kLocalHeaderSize] ^= 1; }, Stage::OpenEntry, 0,
       "архив повреждён: имя в локальном заголовке не совпадает с центральным каталогом: a.txt"},
      {"local name longer than the central one", [](std::string& z) { patch16(z, 26, 6); }, Stage::OpenEntry, 0,
       "имя в локальном заголовке не совпадает с центральным каталогом: a.txt"},
      {"local header offset past the file", [&](std::string& z) { patch32(z, a + 42, 0x7FFFFF00); },
       Stage::OpenEntry, 0, "локальный заголовок вне файла: a.txt"},
      {"compressed size past the file", [&](std::string& z) { patch32(z, a + 20, 0x7FFFFF00); }, Stage::OpenEntry,
       0, "данные записи выходят за пределы файла: a.txt"},
      {"method bzip2", [&](std::string& z) { patch16(z, a + 10, 12); }, Stage::OpenEntry, 0,
       "метод сжатия 12 не поддерживается: a.txt"},
      {"traditional encryption", [&](std::string& z) { patch16(z, a + 8, 0x0009); }, Stage::OpenEntry, 0,
       "шифрование записи не поддерживается"},
      {"stored with sizes that differ", [&](std::string& z) { patch16(z, a + 10, 0); }, Stage::OpenEntry, 0,
       "размеры несжатой записи не совпадают: a.txt"},
      {"AES key strength 4",
       [&](std::string& z) { z[b + kCentralHeaderSize + central[1].name.size() + 8] = 4; }, Stage::OpenEntry, 1,
       "длина ключа AES не поддерживается: b.bin"},
      {"AES data shorter than salt and code", [&](std::string& z) { patch32(z, b + 20, 20); }, Stage::OpenEntry, 1,
       "зашифрованные данные слишком коротки: b.bin"},

      {"declared size smaller than the data", [&](std::string& z) { patch32(z, a + 24, 100); }, Stage::Read, 0,
       "распакованные данные длиннее объявленного размера: a.txt"},
      {"declared size larger than the data", [&](std::string& z) { patch32(z, a + 24, 6000); }, Stage::Read, 0,
       "распакованные данные короче объявленного размера: a.txt"},
      {"CRC", [&](std::string& z) { patch32(z, a + 16, central[0].crc ^ 1); }, Stage::Read, 0,
       "ошибка контрольной суммы CRC-32: a.txt"},
      {"compressed size cutting the stream", [&](std::string& z) { patch32(z, a + 20, central[0].compressed - 10); },
       Stage::Read, 0, "данные записи обрываются: a.txt"},
      {"compressed data altered", [&](std::string& z) { z[aData + central[0].compressed / 2] ^= 0x55; }, Stage::Read,
       0, "a.txt"},
      {"ciphertext altered", [&](std::string& z) { z[bData + 18 + 20] ^= 0x55; }, Stage::Read, 1, "b.bin"},
      {"authentication code altered", [&](std::string& z) { z[bData + central[1].compressed - 1] ^= 1; },
       Stage::Read, 1, "ошибка проверки подлинности данных: b.bin"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = base;
    c.damage(damaged);
    auto reader = ZipReader::open(std::make_shared<MemoryFile>(damaged));
    if (c.stage == Stage::Open) {
      ASSERT_FALSE(reader.ok());
      EXPECT_NE(reader.error().message().find(c.message), std::string::npos) << reader.error().message();
      continue;
    }
    // The later cases must open without an error, even where a directory value already points past
    // the file; that is reported when the entry itself is opened.
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    auto stream = (*reader)->openEntry(c.entry, "pw");
    if (c.stage == Stage::OpenEntry) {
      ASSERT_FALSE(stream.ok());
      EXPECT_NE(stream.error().message().find(c.message), std::string::npos) << stream.error().message();
      continue;
    }
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    uint64_t delivered = 0;
    // Smaller than either entry, so reading takes several calls, at least seven for 5000 bytes,
    // and an error may follow data already handed out.
    char buffer[777];
    Result<size_t> got = size_t{0};
    do {
      got = (*stream)->read(buffer);
      if (got) delivered += *got;
    } while (got.ok() && *got > 0);
    // The loop also stops on a read of 0 bytes, the regular end; reaching it here would mean that
    // the damage went unnoticed.
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find(c.message), std::string::npos) << got.error().message();
    // With the declared size patched to 100, for example, at most 100 of the 5000 bytes may come
    // out before the error.
    EXPECT_LE(delivered, (*reader)->entries()[c.entry].uncompressedSize);
    EXPECT_FALSE((*stream)->read(buffer).ok()) << "the error stays";
  }
}

TEST(ZipReaderPasswords, EncryptedEntriesNeedTheirPasswordPlainOnesIgnoreIt) {
  HandArchive archive;
  archive.entries.push_back(handEntry("plain", "open text", kMethodDeflate, 0, 0, ""));
  // A fixed salt: a wrong password matches the 2-byte verification value once in 65536 salts.
  archive.entries.push_back(handEntry("secret", "hidden", kMethodDeflate, 2, 3, "пароль", randomBytes(16, 4)));
  auto reader = openArchive(archive.build());
  ASSERT_TRUE(reader);
  // The second password differs from the right one only in the case of its first letter. Each must
  // be reported when the entry is opened, before any data is read, and must not disturb the plain
  // entry.
  for (std::string_view wrong : {"", "Пароль", "parol"}) {
    auto stream = reader->openEntry(1, wrong);
    ASSERT_FALSE(stream.ok()) << "'" << wrong << "'";
    EXPECT_EQ(stream.error().kind(), ErrorKind::WrongPassword) << stream.error().message();
    EXPECT_EQ(*readEntry(*reader, 0, wrong), "open text");
  }
  EXPECT_EQ(*readEntry(*reader, 1, "пароль"), "hidden");
}

// One reader, many threads reading its entries at once, each entry from several threads.
TEST(ZipReaderConcurrency, ThreadsShareOneReader) {
  std::vector<Written> entries;
  for (int i = 0; i < 12; ++i) {
    // Lengths grow by one byte from entry to entry, so data delivered for the wrong entry cannot
    // compare equal.
    entries.push_back({"e" + std::to_string(i), textBytes(150'000 + i, i), i % 2 ? "pw" : ""});
  }
  auto reader = openArchive(writeArchive(entries));
  ASSERT_TRUE(reader);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The rest is shared
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < entries.size(); ++k) {
        // Each thread starts one entry further on: thread 3 begins with entry 3 and comes round to
        // entry 0 at k = 9. Different entries are thus read side by side, and each is read by all
        // 8 threads.
        size_t i = (k + t) % entries.size();
        auto data = readEntry(*reader, i, "pw", 4096 + t);
        if (!data.ok() || *data != entries[i].data) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ferrywise::backup::zip
