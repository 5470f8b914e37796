// WinZip AES encryption of ZIP entry data: a salt and a 2-byte password verification value ahead of the
// data, AES in little-endian counter mode, and HMAC-SHA1 over the ciphertext, cut to 10 bytes, after it.
// Keys come from PBKDF2-HMAC-SHA1 with 1000 iterations over the password's UTF-8 bytes and the salt.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::backup::zip {

inline constexpr int kAesStrength256 = 3;
inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesAuthCodeSize = 10;

// The salt length of key strength 1, 2 or 3 (AES-128, -192, -256); 0 for any other value.
size_t aesSaltSize(int strength);
// What an encrypted entry's data holds besides the ciphertext: salt, verification value, authentication code.
inline size_t aesOverhead(int strength) { return aesSaltSize(strength) + kAesVerifierSize + kAesAuthCodeSize; }

// How PBKDF2 computes SHA-1: with the processor's SHA instructions when it has them (otherwise as Portable),
// or through OpenSSL's PBKDF2.
enum class Sha1Engine { Fastest, Portable };

// PBKDF2 with HMAC-SHA1, filling `out`; `iterations` is at least 1.
Status pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations, std::span<unsigned char> out,
                      Sha1Engine engine = Sha1Engine::Fastest);

class AesCtrHmac;

// What PBKDF2 gives for one entry's salt: the AES key, the HMAC key and the verification value. Kept by the
// writer so that an entry just written can be read back without paying for the derivation again; wiped
// when destroyed.
class AesEntryKeys {
 public:
  // `salt` must have aesSaltSize(strength) bytes.
  static Result<AesEntryKeys> derive(std::string_view password, int strength, std::string_view salt);
  // A fresh random salt; an error only when the system's random source fails.
  static Result<AesEntryKeys> deriveWithRandomSalt(std::string_view password, int strength);
  AesEntryKeys(const AesEntryKeys&) = default;
  AesEntryKeys& operator=(const AesEntryKeys&) = default;
  ~AesEntryKeys();

  int strength() const { return strength_; }
  const std::string& salt() const { return salt_; }
  std::string_view verifier() const;
  // Salt and verification value: what precedes the ciphertext.
  std::string header() const { return salt_ + std::string(verifier()); }

 private:
  friend class WinZipAesEncryptor;
  friend class WinZipAesDecryptor;
  AesEntryKeys() = default;
  size_t keySize() const { return salt_.size() * 2; }

  int strength_ = 0;
  std::string salt_;
  std::array<unsigned char, 2 * 32 + kAesVerifierSize> material_{};
};

class WinZipAesEncryptor {
 public:
  // A fresh random salt; an error only when the system's random source fails.
  static Result<WinZipAesEncryptor> create(std::string_view password, int strength);
  // `salt` must have aesSaltSize(strength) bytes.
  static Result<WinZipAesEncryptor> createWithSalt(std::string_view password, int strength, std::string_view salt);
  static Result<WinZipAesEncryptor> create(const AesEntryKeys& keys);
  WinZipAesEncryptor(WinZipAesEncryptor&&) noexcept;
  WinZipAesEncryptor& operator=(WinZipAesEncryptor&&) noexcept;
  ~WinZipAesEncryptor();

  // Salt and verification value: what precedes the ciphertext.
  const std::string& header() const { return header_; }
  // Encrypts in place; the data of one entry may come in pieces of any size.
  void encrypt(std::span<char> data);
  // The authentication code of everything encrypted, to follow the ciphertext.
  std::string authCode();

 private:
  WinZipAesEncryptor(std::unique_ptr<AesCtrHmac> cipher, std::string header);
  std::unique_ptr<AesCtrHmac> cipher_;
  std::string header_;
};

class WinZipAesDecryptor {
 public:
  // `header` is the salt and the verification value that precede the ciphertext. An empty password, or
  // one whose verification value differs, gives an error of kind WrongPassword.
  static Result<WinZipAesDecryptor> create(std::string_view password, int strength, std::string_view header);
  // With keys derived before: `header` must hold their salt and verification value, else an error of kind
  // WrongPassword, as a derivation from that salt would give.
  static Result<WinZipAesDecryptor> create(const AesEntryKeys& keys, std::string_view header);
  WinZipAesDecryptor(WinZipAesDecryptor&&) noexcept;
  WinZipAesDecryptor& operator=(WinZipAesDecryptor&&) noexcept;
  ~WinZipAesDecryptor();

  // Decrypts in place, in pieces of any size.
  void decrypt(std::span<char> data);
  // Whether `code` is the authentication code of all the ciphertext seen.
  bool authenticate(std::string_view code);

 private:
  explicit WinZipAesDecryptor(std::unique_ptr<AesCtrHmac> cipher);
  std::unique_ptr<AesCtrHmac> cipher_;
};

}  // namespace ferrywise::backup::zip
