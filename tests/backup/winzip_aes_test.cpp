#include "backup/winzip_aes.h"

#include <openssl/evp.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/sha1.h"
#include "support/zip_fixtures.h"

namespace ferrywise::backup::zip {
namespace {

using testing::randomBytes;

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string derive(std::string_view password, std::string_view salt, int iterations, size_t size,
                   Sha1Engine engine) {
  std::vector<unsigned char> out(size);
  Status failed = pbkdf2HmacSha1(password, salt, iterations, out, engine);
  EXPECT_FALSE(failed) << failed->message();
  return hex(out);
}

constexpr Sha1Engine kEngines[] = {Sha1Engine::Fastest, Sha1Engine::Portable};

TEST(WinZipAesKeys, Pbkdf2MatchesRfc6070Vectors) {
  using namespace std::string_view_literals;
  struct Vector {
    std::string_view password;
    std::string_view salt;
    int iterations;
    size_t size;
    std::string_view expected;
  };
  const Vector vectors[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word"sv, "sa\0lt"sv, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (Sha1Engine engine : kEngines) {
    for (const Vector& v : vectors) {
      EXPECT_EQ(derive(v.password, v.salt, v.iterations, v.size, engine), v.expected)
          << v.password << " / " << v.iterations << " / engine " << static_cast<int>(engine);
    }
  }
}

// The vectors stop at two output blocks; a derivation for AES-256 fills four side by side, and passwords
// longer than a SHA-1 block are hashed first. OpenSSL's own PBKDF2 is the reference for those.
TEST(WinZipAesKeys, Pbkdf2MatchesOpenSslForEveryKeySize) {
  for (size_t passwordSize : {0, 1, 63, 64, 65, 200}) {
    std::string password = randomBytes(passwordSize, passwordSize + 10);
    for (size_t size : {34, 50, 66}) {  // AES-128, -192, -256 with their HMAC keys and verification value
      std::string salt = randomBytes((size - 2) / 4, size);
      std::vector<unsigned char> expected(size);
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                  reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                  1000, EVP_sha1(), static_cast<int>(size), expected.data()),
                1);
      for (Sha1Engine engine : kEngines) {
        EXPECT_EQ(derive(password, salt, 1000, size, engine), hex(expected))
            << "password " << passwordSize << " bytes, " << size << " bytes out, engine " << static_cast<int>(engine);
      }
    }
  }
}

// The lanes against OpenSSL's PBKDF2 where they could part: keys longer than a SHA-1 block (hashed first),
// every salt length an entry uses, one iteration (no lane work) and two, output that ends inside a digest,
// on its end, or past four digests (a second group of lanes); then random inputs of the same kinds.
TEST(WinZipAesKeys, FastestMatchesPortable) {
  if (!sha1::hasLaneInstructions()) GTEST_SKIP() << "no SHA instructions: Fastest is Portable";
  struct Case {
    size_t passwordSize;
    size_t saltSize;
    int iterations;
    size_t outSize;
  };
  std::vector<Case> cases;
  constexpr size_t kSaltSizes[] = {8, 12, 16};
  for (size_t passwordSize : {0, 1, 63, 64, 65, 100}) {
    for (size_t outSize : {1, 19, 20, 21, 40, 41, 60, 61, 66, 80, 81, 100}) {
      for (int iterations : {1, 2, 1000}) {
        cases.push_back({passwordSize, kSaltSizes[cases.size() % 3], iterations, outSize});
      }
    }
  }
  std::mt19937 generator(2024);
  for (int i = 0; i < 300; ++i) {
    const int kIterationChoices[] = {1, 2, 1000, static_cast<int>(1 + generator() % 2500)};
    cases.push_back({generator() % 101, kSaltSizes[generator() % 3], kIterationChoices[generator() % 4],
                     1 + generator() % 66});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string password = randomBytes(c.passwordSize, 3 * i + 1);
    const std::string salt = randomBytes(c.saltSize, 3 * i + 2);
    EXPECT_EQ(derive(password, salt, c.iterations, c.outSize, Sha1Engine::Fastest),
              derive(password, salt, c.iterations, c.outSize, Sha1Engine::Portable))
        << "case " << i << ": password " << c.passwordSize << " bytes, salt " << c.saltSize << " bytes, "
        << c.iterations << " iterations, " << c.outSize << " bytes out";
  }
}

// The code is HMAC-SHA1 over the ciphertext under the second key of the derivation, cut to 10 bytes.
TEST(WinZipAes, AuthCodeIsHmacSha1OfCiphertextUnderSecondKey) {
  const std::string salt = randomBytes(16, 41);
  std::array<unsigned char, 66> keys{};
  ASSERT_FALSE(pbkdf2HmacSha1("pw", salt, 1000, keys));
  for (size_t size : {0, 1, 64, 5000}) {
    auto encryptor = WinZipAesEncryptor::createWithSalt("pw", 3, salt);
    ASSERT_TRUE(encryptor.ok()) << encryptor.error().message();
    std::string data = randomBytes(size, size);
    encryptor->encrypt(std::span<char>(data.data(), size / 2));
    encryptor->encrypt(std::span<char>(data.data() + size / 2, size - size / 2));

    unsigned char expected[20];
    size_t expectedSize = 0;
    ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, keys.data() + 32, 32,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected, sizeof expected,
                        &expectedSize),
              nullptr);
    EXPECT_EQ(encryptor->authCode(), std::string(reinterpret_cast<const char*>(expected), kAesAuthCodeSize))
        << size << " bytes";
  }
}

// The key stream is AES of a little-endian 128-bit block counter that starts at 1; the blocks around the
// counter's first carry tell it from a big-endian or zero-based one.
TEST(WinZipAes, KeyStreamIsAesOfLittleEndianCounterFromOne) {
  const std::string password = "пароль";
  const std::string salt = randomBytes(16, 99);
  std::array<unsigned char, 66> keys{};
  ASSERT_FALSE(pbkdf2HmacSha1(password, salt, 1000, keys));

  auto encryptor = WinZipAesEncryptor::createWithSalt(password, 3, salt);
  ASSERT_TRUE(encryptor.ok()) << encryptor.error().message();
  EXPECT_EQ(encryptor->header(), salt + std::string(reinterpret_cast<const char*>(keys.data()) + 64, 2));
  std::string stream(257 * 16, '\0');
  encryptor->encrypt(stream);

  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, keys.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(context, 0);
  for (uint64_t block : {0, 1, 254, 255, 256}) {
    unsigned char counter[16] = {};
    uint64_t value = block + 1;
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(value >> (8 * i));
    unsigned char expected[16];
    int produced = 0;
    ASSERT_EQ(EVP_EncryptUpdate(context, expected, &produced, counter, 16), 1);
    EXPECT_EQ(stream.substr(block * 16, 16), std::string(reinterpret_cast<const char*>(expected), 16))
        << "block " << block;
  }
  EVP_CIPHER_CTX_free(context);
}

// Pieces of any size on either side, for every key strength; the authentication code covers the whole.
TEST(WinZipAes, RoundTripInPiecesOfAnySize) {
  const std::string plain = randomBytes(9000, 5);
  for (int strength : {1, 2, 3}) {
    auto encryptor = WinZipAesEncryptor::create("секрет", strength);
    ASSERT_TRUE(encryptor.ok()) << encryptor.error().message();
    EXPECT_EQ(encryptor->header().size(), aesSaltSize(strength) + kAesVerifierSize);

    std::string data = plain;
    size_t at = 0;
    for (size_t piece : {1, 15, 16, 17, 4095, 1}) {
      encryptor->encrypt(std::span<char>(data.data() + at, piece));
      at += piece;
    }
    encryptor->encrypt(std::span<char>(data.data() + at, data.size() - at));
    std::string code = encryptor->authCode();
    EXPECT_EQ(code.size(), kAesAuthCodeSize);
    EXPECT_NE(data.substr(0, 64), plain.substr(0, 64));

    auto decryptor = WinZipAesDecryptor::create("секрет", strength, encryptor->header());
    ASSERT_TRUE(decryptor.ok()) << decryptor.error().message();
    for (size_t from = 0; from < data.size(); from += 4097) {
      decryptor->decrypt(std::span<char>(data.data() + from, std::min<size_t>(4097, data.size() - from)));
    }
    EXPECT_EQ(data, plain) << "strength " << strength;
    EXPECT_TRUE(decryptor->authenticate(code));
  }
}

TEST(WinZipAes, AlteredCiphertextOrCodeFailsAuthentication) {
  auto encryptor = WinZipAesEncryptor::create("pw", 3);
  ASSERT_TRUE(encryptor.ok());
  std::string data = randomBytes(1000, 7);
  encryptor->encrypt(data);
  const std::string code = encryptor->authCode();

  struct Case {
    const char* what;
    size_t flipAt;  // in the ciphertext; npos alters the code instead
  };
  for (Case c : {Case{"first byte", 0}, Case{"last byte", 999}, Case{"code", std::string::npos}}) {
    std::string cipher = data;
    std::string tag = code;
    if (c.flipAt == std::string::npos) {
      tag[9] ^= 1;
    } else {
      cipher[c.flipAt] ^= 1;
    }
    auto decryptor = WinZipAesDecryptor::create("pw", 3, encryptor->header());
    ASSERT_TRUE(decryptor.ok());
    decryptor->decrypt(cipher);
    EXPECT_FALSE(decryptor->authenticate(tag)) << c.what;
  }
}

TEST(WinZipAes, WrongOrEmptyPasswordIsWrongPassword) {
  // A fixed salt: a wrong password matches the 2-byte verification value once in 65536 salts.
  const std::string salt = randomBytes(16, 3);
  auto encryptor = WinZipAesEncryptor::createWithSalt("correct horse", 3, salt);
  ASSERT_TRUE(encryptor.ok());
  for (std::string_view wrong : {"", "correct hors", "Correct horse", "correct horse "}) {
    auto decryptor = WinZipAesDecryptor::create(wrong, 3, encryptor->header());
    ASSERT_FALSE(decryptor.ok()) << "'" << wrong << "'";
    EXPECT_EQ(decryptor.error().kind(), ErrorKind::WrongPassword) << decryptor.error().message();
  }
}

// Every encryptor draws its own salt: two entries under one password must not share a key stream.
TEST(WinZipAes, EveryEncryptorHasItsOwnSalt) {
  auto first = WinZipAesEncryptor::create("pw", 3);
  auto second = WinZipAesEncryptor::create("pw", 3);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->header().substr(0, 16), second->header().substr(0, 16));
}

}  // namespace
}  // namespace ferrywise::backup::zip
