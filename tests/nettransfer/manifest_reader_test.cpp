/*
 * Feeds JSON text and gzip data to the manifest readers and checks what they keep, what they pass
 * over and the exact message of each refusal. The helpers build the input: one packs text, the
 * other writes a manifest with as many rows as asked for. Accepted input is checked through the
 * parsed rows and the carried targetSystem text. Most refusals share one table, whose gzip flag
 * picks the reader and whose limits are either the defaults or a tiny set.
 */
#include "nettransfer/manifest_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "nettransfer/gzip.h"

namespace ferrywise::nettransfer {
namespace {

// A failed pack marks the test as failed and yields an empty string, so the caller goes on without
// dereferencing an empty result.
std::string gzipOf(std::string_view text) {
  auto packed = CompressGzipData(text);
  EXPECT_TRUE(packed);
  return packed ? *packed : std::string();
}

// `count` rows as a sender writes them, with paths of an ordinary profile.
std::string ordinaryRows(size_t count) {
  std::string text = R"({"sourceUser":"C:\\Users\\Ivan","files":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    // Four backslashes in this literal are two in the JSON and one in the parsed path, so row
    // 999999 reads back with single separators.
    std::string name = "Documents\\\\Проект " + std::to_string(i % 1000) + "\\\\file" + std::to_string(i) + ".txt";
    text += R"({"relPath":")" + name + R"(","originalKey":"Documents","absPath":"C:\\Users\\Ivan\\)" + name +
            R"(","size":12345,"isDir":false,"modTime":"2024-05-01T09:30:00.1234567Z"})";
  }
  text += R"(],"totalBytes":0,"targetSystem":{"userProfiles":[]}})";
  return text;
}

TEST(LanManifestReader, AMillionOrdinaryRowsPass) {
  std::string text = ordinaryRows(1'000'000);
  auto manifest = readGzipManifest(gzipOf(text));
  ASSERT_TRUE(manifest) << manifest.error().message();
  ASSERT_EQ(manifest->Files.size(), 1'000'000u);
  EXPECT_EQ(manifest->Files.back().RelPath, "Documents\\Проект 999\\file999999.txt");
  EXPECT_EQ(manifest->Files.back().Size, 12345);
  EXPECT_EQ(manifest->TargetSystem, R"({"userProfiles":[]})");
}

TEST(LanManifestReader, TheScanIsCarriedAsCompactTextWithItsNumbersAsWritten) {
  // Whitespace outside strings goes and -0 becomes 0, but 1.50 and 1E5 keep their spelling, and
  // 18446744073709551615 keeps digits that a double would round. Both entries named "a" survive.
  // The relPath nested in "extra" must not replace "x", nor may the "files" inside "unknown" count
  // as rows.
  auto manifest = readManifest(
      R"({"targetSystem": { "a" : [1.50, -0, 1E5, null, true, "\u00e9\n", {}, []], "a": {"b":18446744073709551615}},)"
      R"( "files": [ {"relPath":"x", "extra": {"deep": [[{"relPath": 5}]]}} ], "unknown": [{"files": 1}]})");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->TargetSystem,
            R"({"a":[1.50,0,1E5,null,true,"é\n",{},[]],"a":{"b":18446744073709551615}})");
  ASSERT_EQ(manifest->Files.size(), 1u);
  EXPECT_EQ(manifest->Files[0].RelPath, "x");
  auto bare = readManifest(R"({"targetSystem":"scan"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->TargetSystem, R"("scan")");
}

TEST(LanManifestReader, ManifestsPastWhatAScanNeedsAreRefused) {
  const ManifestLimits small{size_t{1} << 20, 3, kMaxRowPathBytes};
  const std::string longPath(kMaxRowPathBytes + 1, 'a');
  // These are 500,001 rows in about 1.5 MB of text, fewer than the million accepted above, so the
  // memory check refuses them and not the row limit.
  std::string emptyRows = R"({"files":[{})";
  for (int i = 0; i < 500'000; ++i) emptyRows += ",{}";
  emptyRows += "]}";
  std::string padded = R"({"files":[)" + std::string(size_t{2} << 20, ' ') + "]}";
  std::string badCrc = gzipOf(R"({"files":null})");
  // A gzip member ends with a 4-byte CRC and a 4-byte length, so this flips one bit of the CRC,
  // and the cut below removes just the length.
  badCrc[badCrc.size() - 8] ^= 1;
  std::string cutShort = gzipOf(R"({"files":null})");
  cutShort.resize(cutShort.size() - 4);

  struct Case {
    const char* name;
    std::string data;
    bool gzip;
    ManifestLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {"a path past 32 KiB", R"({"files":[{"relPath":")" + longPath + R"("}]})", false, {},
       "неверный элемент поля files: поле relPath длиннее 32768 байт"},
      {"a profile path past 32 KiB", R"({"sourceUser":")" + longPath + R"("})", false, {},
       "поле sourceUser длиннее 32768 байт"},
      {"more rows than the limit", R"({"files":[{"relPath":"a"},{"relPath":"b"},{"relPath":"c"},{"relPath":"d"}]})",
       false, small, "в манифесте отправителя больше 3 строк"},
      {"text past the limit", padded, false, small, "манифест отправителя больше 1 МиБ"},
      {"inflated past the limit", gzipOf(padded), true, small, "манифест отправителя больше 1 МиБ"},
      {"rows far larger in memory than in text", emptyRows, false, {},
       "строки манифеста отправителя заняли бы в памяти слишком много места для его размера"},
      {"a wrong checksum", badCrc, true, {}, "ошибка распаковки gzip: incorrect data check"},
      {"cut short", cutShort, true, {}, "данные gzip оборваны"},
      {"text after the manifest", R"({"files":null} {})", false, {}, "неверный формат JSON"},
      {"not gzip", "{}", true, {}, "ошибка распаковки gzip: incorrect header check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = c.gzip ? readGzipManifest(c.data, c.limits) : readManifest(c.data, c.limits);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message(), c.error);
  }
}

// A small gzip that inflates to more than 512 MiB of JSON is refused once past that, with nothing of it kept:
// the same member again and again, each a row followed by 10 KB of spaces.
TEST(LanManifestReader, ASmallGzipOfHugeJsonIsRefusedAtTheLimit) {
  std::string first = gzipOf(R"({"files":[{"relPath":"a"})");
  // 60,000 repeats of 16 + 10,000 characters inflate to about 601 MB, past the 536,870,912 bytes
  // of 512 MiB.
  std::string next = gzipOf(R"(,{"relPath":"a"})" + std::string(10'000, ' '));
  std::string data = first;
  for (int i = 0; i < 60'000; ++i) data += next;
  ASSERT_LT(data.size(), size_t{4} << 20);
  auto manifest = readGzipManifest(data);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().message(), "манифест отправителя больше 512 МиБ");
}

}  // namespace
}  // namespace ferrywise::nettransfer
