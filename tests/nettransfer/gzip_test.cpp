/*
 * Checks gzip packing and unpacking through round trips, through bytes made by the gzip tool, and
 * through damaged input. The gzip helper packs the data most tests start from, and
 * DecompressGzipData must then return it whole or give an error with a message. The last test
 * covers the output limit, which keeps a small input from growing without bound.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "nettransfer/gzip.h"

namespace ferrywise::nettransfer {
namespace {

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// "hello" as `gzip -n` writes it.
const std::string kHelloFromGzipTool = bytes({0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xcb,
                                              0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86, 0xa6, 0x10, 0x36, 0x05,
                                              0x00, 0x00, 0x00});

std::string randomBytes(size_t size) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 generator(7);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

// Records a failure and returns an empty string when packing fails, so it can be used inside
// larger expressions.
std::string gzip(std::string_view data) {
  auto packed = CompressGzipData(data);
  EXPECT_TRUE(packed) << packed.error().message();
  return packed ? *packed : std::string();
}

TEST(LanGzip, CompressesToOneGzipMemberAtTheDefaultLevelThatReadsBack) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"a manifest-like text", std::string(1 << 20, '{') + R"("relPath":"Documents")"},
      // Incompressible and longer than one output step: the output has to grow.
      {"random bytes", randomBytes(700'000)},
  };
  for (const auto& c : cases) {
    std::string packed = gzip(c.data);
    // A gzip member has a 10-byte header and an 8-byte trailer, so 18 is the least possible size.
    // Being fatal, the check also guards the access to packed[8] below.
    ASSERT_GE(packed.size(), 18u) << c.name;
    EXPECT_EQ(packed.substr(0, 3), bytes({0x1f, 0x8b, 0x08})) << c.name << ": gzip magic and Deflate";
    EXPECT_EQ(packed[8], 0) << c.name << ": the extra flags of the default level";
    auto back = DecompressGzipData(packed);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message();
    EXPECT_TRUE(*back == c.data) << c.name;
  }
}

TEST(LanGzip, ReadsWhatTheGzipToolWritesAndMembersInSequence) {
  auto hello = DecompressGzipData(kHelloFromGzipTool);
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(*hello, "hello");

  // The format allows members one after another, and their contents are joined; a reader that
  // stopped after the first would return only "first ".
  auto joined = DecompressGzipData(gzip("first ") + kHelloFromGzipTool);
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(*joined, "first hello");
}

// Each part of the format is broken in turn: the header, the compressed data, both trailer fields,
// and what follows the member. Trailing bytes that start no new member are an error and are not
// ignored.
TEST(LanGzip, DamagedOrIncompleteDataIsAnError) {
  std::string good = gzip(std::string(10'000, 'a') + "end");
  // Flips one bit, counted from the end. The trailer is a 4-byte CRC followed by a 4-byte length,
  // so 8 hits the first CRC byte and 4 the first length byte, with the compressed data left
  // intact.
  auto flipped = [&](size_t fromEnd) {
    std::string damaged = good;
    damaged[damaged.size() - fromEnd] ^= 0x01;
    return damaged;
  };
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"empty input", ""},
      {"not gzip", "{\"files\":null}"},
      {"zlib instead of gzip", bytes({0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})},
      {"header only", good.substr(0, 10)},
      {"cut before the trailer", good.substr(0, good.size() - 8)},
      {"cut inside the trailer", good.substr(0, good.size() - 1)},
      {"wrong CRC", flipped(8)},
      {"wrong length", flipped(4)},
      {"garbage after the member", good + "trailing"},
  };
  for (const auto& c : cases) {
    auto back = DecompressGzipData(c.data);
    ASSERT_FALSE(back) << c.name;
    EXPECT_FALSE(back.error().message().empty()) << c.name;
  }
}

TEST(LanGzip, DecompressionStopsAtItsLimit) {
  // 8 MiB of zeros pack into about 8 KiB.
  constexpr size_t kContent = size_t{8} << 20;
  std::string bomb = gzip(std::string(kContent, '\0'));
  ASSERT_LT(bomb.size(), size_t{16} << 10);

  // The limit here is 1048576 bytes, and the message has to name it.
  auto refused = DecompressGzipData(bomb, size_t{1} << 20);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("1048576"), std::string::npos) << refused.error().message();

  // The limit is inclusive: 8388607 refuses this content and 8388608 accepts it.
  EXPECT_FALSE(DecompressGzipData(bomb, kContent - 1)) << "one byte over the limit";
  auto exact = DecompressGzipData(bomb, kContent);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kContent);
  // Zero is a real limit, not a sign for unlimited, and content of no bytes still fits it.
  EXPECT_TRUE(DecompressGzipData(gzip(""), 0)) << "empty content fits a limit of nothing";
}

}  // namespace
}  // namespace ferrywise::nettransfer
