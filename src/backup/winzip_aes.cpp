// Every encrypted entry pays one key derivation of 1000 PBKDF2 iterations. PKCS5_PBKDF2_HMAC spends
// 0.8 ms on one for AES-256, mostly in per-iteration context copies; on a processor with SHA instructions
// the derivation runs on our own SHA-1 instead: the HMAC pad states computed once, every iteration two
// bare compressions, the four chains of an AES-256 key side by side, 0.11 ms.
#include "backup/winzip_aes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "backup/sha1.h"
#include "platform/secret_compare.h"

namespace ferrywise::backup::zip {
namespace {

constexpr size_t kSha1Size = sha1::kDigestSize;
constexpr size_t kLanes = sha1::kLanes;
constexpr int kIterations = 1000;

// U1 of PBKDF2 block `index`: the HMAC of the salt and the block's number.
void firstIteration(const sha1::HmacPads& pads, std::string_view salt, uint32_t index, unsigned char* u) {
  // Most significant byte first, as PBKDF2 requires: block 1 follows the salt as the bytes 0, 0,
  // 0, 1.
  const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  // The 1 counts the 64-byte pad block already folded into the state. SHA-1 puts the total length
  // into its final padding, so a count of 0 would give another digest. `u` carries the inner
  // digest into the outer hash and is then overwritten with the result.
  sha1::Hasher inner(pads.inner, 1);
  inner.update(salt.data(), salt.size());
  inner.update(counter, sizeof counter);
  inner.finish(u);
  sha1::Hasher outer(pads.outer, 1);
  outer.update(u, kSha1Size);
  outer.finish(u);
}

// Each pass derives up to four consecutive 20-byte blocks, numbered from 1. The 66 bytes of an
// AES-256 entry take one pass with all four lanes, the last giving only 6 bytes; the 34 bytes of
// AES-128 use two lanes. The caller must have checked hasLaneInstructions() and that `iterations`
// is at least 1.
void pbkdf2InLanes(std::string_view password, std::string_view salt, int iterations, std::span<unsigned char> out) {
  sha1::HmacPads pads = sha1::hmacPads(password);
  size_t done = 0;
  for (uint32_t index = 1; done < out.size(); index += kLanes) {
    // iterateInLanes runs all four lanes even when fewer are wanted. The zeros give the spare ones
    // defined input, and their results are never copied out.
    unsigned char u[kLanes][kSha1Size] = {};
    unsigned char sum[kLanes][kSha1Size] = {};
    size_t lanes = std::min<size_t>(kLanes, (out.size() - done + kSha1Size - 1) / kSha1Size);
    for (size_t lane = 0; lane < lanes; ++lane) {
      firstIteration(pads, salt, index + static_cast<uint32_t>(lane), u[lane]);
      // The sum starts as U1 because iterateInLanes XORs in only U2 and later. With a single
      // iteration it runs zero rounds and U1 is the whole block.
      std::memcpy(sum[lane], u[lane], kSha1Size);
    }
    sha1::iterateInLanes(pads, iterations - 1, u, sum);
    for (size_t lane = 0; lane < lanes; ++lane) {
      size_t take = std::min(kSha1Size, out.size() - done);
      std::memcpy(out.data() + done, sum[lane], take);
      done += take;
    }
    // A plain memset of a buffer about to go out of scope may be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(sum, sizeof sum);
  }
  // The pad states are enough to compute HMACs under the password, so they are wiped like the key
  // itself.
  OPENSSL_cleanse(&pads, sizeof pads);
}

// HMAC-SHA1 is fetched once: a fetch looks the algorithm up in the provider store under a lock.
EVP_MAC* hmacAlgorithm() {
  // Initialisation of a local static is thread-safe, so concurrent first calls fetch once. A null
  // result is kept too, and init then fails on it.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  return mac;
}

}  // namespace

// AES in WinZip's counter mode (a little-endian block counter from 1) and HMAC-SHA1 over the ciphertext.
// The key stream is made a batch of counter blocks at a time through ECB, which keeps AES-NI busy.
class AesCtrHmac {
 public:
  AesCtrHmac() = default;
  // Both contexts are raw pointers owned by this object; a copy would free them twice.
  AesCtrHmac(const AesCtrHmac&) = delete;
  AesCtrHmac& operator=(const AesCtrHmac&) = delete;
  // Both free functions accept null, so an object whose init failed partway is destroyed normally.
  ~AesCtrHmac() {
    EVP_CIPHER_CTX_free(context_);
    EVP_MAC_CTX_free(mac_);
    OPENSSL_cleanse(stream_, sizeof stream_);
  }

  // Call once on a fresh object and before anything else: it allocates both contexts without
  // releasing earlier ones. After false the object is fit only for destruction.
  bool init(int strength, const unsigned char* key, size_t keySize, std::string_view macKey) {
    const EVP_CIPHER* cipher = strength == 1 ? EVP_aes_128_ecb() : strength == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    context_ = EVP_CIPHER_CTX_new();
    // The cipher follows from `strength` and `keySize` from the salt length, so this checks that
    // the two agree: strength 3 needs 32 bytes, twice its 16-byte salt.
    if (!context_ || EVP_EncryptInit_ex(context_, cipher, nullptr, key, nullptr) != 1 ||
        static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(context_)) != keySize) {
      return false;
    }
    EVP_CIPHER_CTX_set_padding(context_, 0);
    EVP_MAC* algorithm = hmacAlgorithm();
    if (!algorithm || !(mac_ = EVP_MAC_CTX_new(algorithm))) return false;
    // OSSL_PARAM takes a non-const pointer, hence the local array; the length 0 passed with it
    // makes OpenSSL measure the string.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return EVP_MAC_init(mac_, reinterpret_cast<const unsigned char*>(macKey.data()), macKey.size(), params) == 1;
  }

  // XOR with the key stream, so the same call encrypts and decrypts. Unused stream is kept between
  // calls, which makes the split into pieces irrelevant: after a first piece of 10 bytes, the next
  // one starts with the remaining 6 bytes of that block.
  void crypt(char* data, size_t size) {
    while (size > 0) {
      if (streamUsed_ == streamSize_) refill(size);
      size_t take = std::min(size, streamSize_ - streamUsed_);
      const unsigned char* key = stream_ + streamUsed_;
      size_t i = 0;
      // Eight bytes at a time. The memcpy calls allow for `data` and `key` at any alignment, and
      // the byte loop below takes the last 0 to 7 bytes.
      for (; i + 8 <= take; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
      }
      for (; i < take; ++i) data[i] = static_cast<char>(data[i] ^ key[i]);
      data += take;
      size -= take;
      streamUsed_ += take;
    }
  }

  // Failure is remembered rather than returned; it surfaces in code(), which then gives an empty
  // string.
  void authenticate(const char* data, size_t size) {
    if (EVP_MAC_update(mac_, reinterpret_cast<const unsigned char*>(data), size) != 1) macFailed_ = true;
  }

  // Empty when the MAC failed: an empty code authenticates nothing.
  std::string code() {
    // EVP_MAC_final ends the computation, so this is called once, after the last authenticate. Of
    // the 20-byte HMAC only the first 10 are returned.
    unsigned char full[kSha1Size];
    size_t size = 0;
    if (macFailed_ || EVP_MAC_final(mac_, full, &size, sizeof full) != 1 || size != kSha1Size) return {};
    return std::string(reinterpret_cast<const char*>(full), kAesAuthCodeSize);
  }

 private:
  static constexpr size_t kBatchBlocks = 256;

  // Only as many blocks as the request needs, up to a batch: a small entry need not pay for 4 KiB.
  void refill(size_t wanted) {
    // Rounded up to whole blocks: for 100 bytes it makes 7 blocks, 112 bytes, and the 12 left over
    // serve the next call.
    size_t blocks = std::min(kBatchBlocks, (wanted + 15) / 16);
    // The loop below writes only the low 8 bytes of each 16-byte counter block. The upper 8 must
    // be zero, and the buffer still holds the previous key stream.
    std::memset(stream_, 0, blocks * 16);
    for (size_t b = 0; b < blocks; ++b) {
      // counter_ holds the last number used, so the first block gets 1. It runs on across refills,
      // because a repeated number would repeat key stream within the entry.
      uint64_t counter = ++counter_;
      for (int i = 0; i < 8; ++i) stream_[b * 16 + i] = static_cast<unsigned char>(counter >> (8 * i));
    }
    int produced = 0;
    EVP_EncryptUpdate(context_, stream_, &produced, stream_, static_cast<int>(blocks * 16));
    streamSize_ = blocks * 16;
    streamUsed_ = 0;
  }

  EVP_CIPHER_CTX* context_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
  bool macFailed_ = false;
  uint64_t counter_ = 0;
  unsigned char stream_[kBatchBlocks * 16] = {};
  // Equal values mean that no stream is left, so the first crypt call refills.
  size_t streamSize_ = 0;
  size_t streamUsed_ = 0;
};

namespace {

// The cipher of an entry from its keys.
Result<std::unique_ptr<AesCtrHmac>> cipherOf(int strength, const unsigned char* material, size_t keySize) {
  auto cipher = std::make_unique<AesCtrHmac>();
  // The two keys lie back to back and have the same length: first the AES key, then the HMAC key.
  if (!cipher->init(strength, material, keySize,
                    std::string_view(reinterpret_cast<const char*>(material + keySize), keySize))) {
    return Error("ошибка инициализации шифра AES");
  }
  return cipher;
}

}  // namespace

size_t aesSaltSize(int strength) {
  switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
  }
}

Status pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations, std::span<unsigned char> out,
                      Sha1Engine engine) {
  if (iterations < 1) return Error("неверное число итераций PBKDF2: " + std::to_string(iterations));
  // Zero bytes are a success with nothing to do, settled before either engine is chosen.
  if (out.empty()) return std::nullopt;
  if (engine == Sha1Engine::Fastest && sha1::hasLaneInstructions()) {
    pbkdf2InLanes(password, salt, iterations, out);
    return std::nullopt;
  }
  // OpenSSL takes these lengths as int, so larger ones are refused before the casts could change
  // them.
  constexpr size_t kIntMax = static_cast<size_t>(std::numeric_limits<int>::max());
  if (password.size() > kIntMax || salt.size() > kIntMax || out.size() > kIntMax ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha1(), static_cast<int>(out.size()), out.data()) != 1) {
    return Error("ошибка вычисления ключа PBKDF2");
  }
  return std::nullopt;
}

Result<AesEntryKeys> AesEntryKeys::derive(std::string_view password, int strength, std::string_view salt) {
  size_t saltSize = aesSaltSize(strength);
  if (saltSize == 0) return Error("неподдерживаемая длина ключа AES: " + std::to_string(strength));
  if (salt.size() != saltSize) return Error("неверная длина соли AES");
  AesEntryKeys keys;
  keys.strength_ = strength;
  // keySize() is computed from the salt's length, so the salt has to be stored before `material`
  // is measured.
  keys.salt_.assign(salt);
  // Layout: AES key, HMAC key, verification value. Strength 3 fills all 66 bytes of the array, 32
  // + 32 + 2; strength 1 uses the first 34.
  std::span<unsigned char> material(keys.material_.data(), 2 * keys.keySize() + kAesVerifierSize);
  if (Status failed = pbkdf2HmacSha1(password, salt, kIterations, material)) return *failed;
  return keys;
}

Result<AesEntryKeys> AesEntryKeys::deriveWithRandomSalt(std::string_view password, int strength) {
  size_t saltSize = aesSaltSize(strength);
  if (saltSize == 0) return Error("неподдерживаемая длина ключа AES: " + std::to_string(strength));
  // 16 bytes is the longest salt, that of strength 3; shorter ones use the front of the buffer.
  unsigned char salt[16];
  if (RAND_bytes(salt, static_cast<int>(saltSize)) != 1) return Error("ошибка генератора случайных чисел");
  return derive(password, strength, std::string_view(reinterpret_cast<const char*>(salt), saltSize));
}

// Copies hold their own material, and each wipes it here.
AesEntryKeys::~AesEntryKeys() { OPENSSL_cleanse(material_.data(), material_.size()); }

std::string_view AesEntryKeys::verifier() const {
  // A view into this object, valid only while it lives. With AES-256 it starts at offset 64,
  // behind the two keys.
  return std::string_view(reinterpret_cast<const char*>(material_.data() + 2 * keySize()), kAesVerifierSize);
}

WinZipAesEncryptor::WinZipAesEncryptor(std::unique_ptr<AesCtrHmac> cipher, std::string header)
    : cipher_(std::move(cipher)), header_(std::move(header)) {}
// The move operations and the destructor are defaulted here, not in the header, because unique_ptr
// needs the complete AesCtrHmac to destroy it.
WinZipAesEncryptor::WinZipAesEncryptor(WinZipAesEncryptor&&) noexcept = default;
WinZipAesEncryptor& WinZipAesEncryptor::operator=(WinZipAesEncryptor&&) noexcept = default;
WinZipAesEncryptor::~WinZipAesEncryptor() = default;

Result<WinZipAesEncryptor> WinZipAesEncryptor::create(std::string_view password, int strength) {
  auto keys = AesEntryKeys::deriveWithRandomSalt(password, strength);
  if (!keys) return keys.error();
  return create(*keys);
}

Result<WinZipAesEncryptor> WinZipAesEncryptor::createWithSalt(std::string_view password, int strength,
                                                              std::string_view salt) {
  auto keys = AesEntryKeys::derive(password, strength, salt);
  if (!keys) return keys.error();
  return create(*keys);
}

Result<WinZipAesEncryptor> WinZipAesEncryptor::create(const AesEntryKeys& keys) {
  auto cipher = cipherOf(keys.strength_, keys.material_.data(), keys.keySize());
  if (!cipher) return cipher.error();
  return WinZipAesEncryptor(std::move(*cipher), keys.header());
}

// The order matters: the code covers ciphertext, so the data is encrypted before it is
// authenticated.
void WinZipAesEncryptor::encrypt(std::span<char> data) {
  cipher_->crypt(data.data(), data.size());
  cipher_->authenticate(data.data(), data.size());
}

// Ends the MAC: call it once, after the last encrypt.
std::string WinZipAesEncryptor::authCode() { return cipher_->code(); }

WinZipAesDecryptor::WinZipAesDecryptor(std::unique_ptr<AesCtrHmac> cipher) : cipher_(std::move(cipher)) {}
WinZipAesDecryptor::WinZipAesDecryptor(WinZipAesDecryptor&&) noexcept = default;
WinZipAesDecryptor& WinZipAesDecryptor::operator=(WinZipAesDecryptor&&) noexcept = default;
WinZipAesDecryptor::~WinZipAesDecryptor() = default;

Result<WinZipAesDecryptor> WinZipAesDecryptor::create(std::string_view password, int strength,
                                                      std::string_view header) {
  if (password.empty()) return Error("не указан пароль зашифрованной записи", ErrorKind::WrongPassword);
  size_t saltSize = aesSaltSize(strength);
  if (saltSize == 0) return Error("неподдерживаемая длина ключа AES: " + std::to_string(strength));
  // Checked before the derivation, so a malformed header does not cost 1000 iterations.
  if (header.size() != saltSize + kAesVerifierSize) return Error("неверная длина заголовка AES");
  auto keys = AesEntryKeys::derive(password, strength, header.substr(0, saltSize));
  if (!keys) return keys.error();
  return create(*keys, header);
}

Result<WinZipAesDecryptor> WinZipAesDecryptor::create(const AesEntryKeys& keys, std::string_view header) {
  size_t saltSize = keys.salt_.size();
  if (header.size() != saltSize + kAesVerifierSize) return Error("неверная длина заголовка AES");
  // Another salt would have given other keys: as wrong as a wrong password.
  if (header.substr(0, saltSize) != keys.salt_ || !platform::secretsEqual(keys.verifier(), header.substr(saltSize))) {
    return Error("неверный пароль", ErrorKind::WrongPassword);
  }
  auto cipher = cipherOf(keys.strength_, keys.material_.data(), keys.keySize());
  if (!cipher) return cipher.error();
  return WinZipAesDecryptor(std::move(*cipher));
}

// The reverse order of encrypt: the MAC must see the ciphertext before it is overwritten in place.
// The plaintext is therefore handed out before the code is checked, and the caller has to call
// authenticate() after the last piece before relying on it.
void WinZipAesDecryptor::decrypt(std::span<char> data) {
  cipher_->authenticate(data.data(), data.size());
  cipher_->crypt(data.data(), data.size());
}

bool WinZipAesDecryptor::authenticate(std::string_view code) {
  return platform::secretsEqual(cipher_->code(), code);
}

}  // namespace ferrywise::backup::zip
