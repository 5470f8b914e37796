#include "backup/sha1.h"

#include <openssl/evp.h>

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/zip_fixtures.h"

namespace ferrywise::backup::sha1 {
namespace {

using zip::testing::randomBytes;

std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string digestOf(std::string_view data) {
  Hasher hasher;
  hasher.update(data.data(), data.size());
  unsigned char digest[kDigestSize];
  hasher.finish(digest);
  return hex(digest, sizeof digest);
}

std::string openSslDigest(std::string_view data) {
  unsigned char digest[kDigestSize];
  unsigned size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr), 1);
  return hex(digest, size);
}

TEST(Sha1Hasher, MatchesFips180Vectors) {
  EXPECT_EQ(digestOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(digestOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  Hasher million;
  const std::string thousand(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.update(thousand.data(), thousand.size());
  unsigned char digest[kDigestSize];
  million.finish(digest);
  EXPECT_EQ(hex(digest, sizeof digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Every length up to three blocks, so the padding lands on each side of the 8-byte length field and of a
// block's end, given in pieces that split the buffered tail anywhere.
TEST(Sha1Hasher, AnyLengthInAnyPiecesMatchesOpenSsl) {
  std::mt19937 generator(17);
  for (size_t size = 0; size <= 3 * kBlockSize; ++size) {
    const std::string data = randomBytes(size, size + 1);
    Hasher hasher;
    for (size_t at = 0; at < size;) {
      size_t piece = std::min<size_t>(size - at, generator() % 80);
      hasher.update(data.data() + at, piece);
      at += piece;
    }
    unsigned char digest[kDigestSize];
    hasher.finish(digest);
    EXPECT_EQ(hex(digest, sizeof digest), openSslDigest(data)) << size << " bytes";
  }
}

// The pad states resumed as hashers give the whole HMAC, for keys shorter than, equal to and longer than a
// block, and messages that need one or more blocks after the pad.
TEST(Sha1Hmac, PadStatesGiveOpenSslHmac) {
  for (size_t keySize : {0, 1, 20, 63, 64, 65, 100, 200}) {
    const std::string key = randomBytes(keySize, 1000 + keySize);
    const HmacPads pads = hmacPads(key);
    for (size_t messageSize : {0, 1, 55, 56, 64, 200}) {
      const std::string message = randomBytes(messageSize, 2000 + messageSize);
      unsigned char inner[kDigestSize];
      Hasher innerHasher(pads.inner, 1);
      innerHasher.update(message.data(), message.size());
      innerHasher.finish(inner);
      unsigned char mac[kDigestSize];
      Hasher outerHasher(pads.outer, 1);
      outerHasher.update(inner, sizeof inner);
      outerHasher.finish(mac);

      unsigned char expected[kDigestSize];
      size_t expectedSize = 0;
      ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size(), expected,
                          sizeof expected, &expectedSize),
                nullptr);
      EXPECT_EQ(hex(mac, sizeof mac), hex(expected, expectedSize))
          << "key " << keySize << " bytes, message " << messageSize << " bytes";
    }
  }
}

}  // namespace
}  // namespace ferrywise::backup::sha1
