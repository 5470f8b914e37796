// OpenSSL 3 deprecates the low-level SHA-1 calls but keeps them. Every encrypted entry pays one key
// derivation of 1000 PBKDF2 iterations; PKCS5_PBKDF2_HMAC spends 1.1 ms on it, mostly in per-iteration
// context copies. Here the HMAC pad states are computed once and each iteration is two bare compressions:
// 0.47 ms, or 0.22 ms with the four chains of an AES-256 derivation run side by side on SHA-NI.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "backup/winzip_aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "platform/secret_compare.h"

namespace ferrywise::backup::zip {
namespace {

constexpr size_t kSha1Size = 20;
constexpr size_t kSha1Block = 64;
constexpr int kIterations = 1000;

struct HmacPads {
  SHA_CTX inner;
  SHA_CTX outer;
};

HmacPads hmacPads(std::string_view key) {
  unsigned char block[kSha1Block] = {};
  if (key.size() > kSha1Block) {
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block);
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char innerPad[kSha1Block];
  unsigned char outerPad[kSha1Block];
  for (size_t i = 0; i < kSha1Block; ++i) {
    innerPad[i] = block[i] ^ 0x36;
    outerPad[i] = block[i] ^ 0x5c;
  }
  HmacPads pads;
  SHA1_Init(&pads.inner);
  SHA1_Update(&pads.inner, innerPad, kSha1Block);
  SHA1_Init(&pads.outer);
  SHA1_Update(&pads.outer, outerPad, kSha1Block);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(innerPad, sizeof innerPad);
  OPENSSL_cleanse(outerPad, sizeof outerPad);
  return pads;
}

// The state of a context after whole blocks, as the digest's bytes.
void stateBytes(const SHA_CTX& context, unsigned char* out) {
  const SHA_LONG words[5] = {context.h0, context.h1, context.h2, context.h3, context.h4};
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(words[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(words[i]);
  }
}


// U1 of PBKDF2 block `index`: the HMAC of the salt and the block's number.
void firstIteration(const HmacPads& pads, std::string_view salt, uint32_t index, unsigned char* u) {
  const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  SHA_CTX context = pads.inner;
  SHA1_Update(&context, salt.data(), salt.size());
  SHA1_Update(&context, counter, sizeof counter);
  SHA1_Final(u, &context);
  context = pads.outer;
  SHA1_Update(&context, u, kSha1Size);
  SHA1_Final(u, &context);
  OPENSSL_cleanse(&context, sizeof context);
}

// The iterations after the first: every one hashes a 20-byte digest after a 64-byte pad, a single block
// whose padding is fixed, so each is two bare compressions.
void iteratePortable(const HmacPads& pads, int iterations, unsigned char* u, unsigned char* sum) {
  unsigned char block[kSha1Block] = {};
  block[kSha1Size] = 0x80;
  constexpr unsigned bits = (kSha1Block + kSha1Size) * 8;
  block[kSha1Block - 2] = static_cast<unsigned char>(bits >> 8);
  block[kSha1Block - 1] = static_cast<unsigned char>(bits & 0xff);
  SHA_CTX context;
  for (int i = 1; i < iterations; ++i) {
    std::memcpy(block, u, kSha1Size);
    context = pads.inner;
    SHA1_Transform(&context, block);
    stateBytes(context, block);
    context = pads.outer;
    SHA1_Transform(&context, block);
    stateBytes(context, u);
    for (size_t k = 0; k < kSha1Size; ++k) sum[k] ^= u[k];
  }
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(&context, sizeof context);
}

// A derivation for AES-256 needs four PBKDF2 blocks, four independent chains of 2000 compressions. One
// SHA-NI compression is a chain of dependent instructions; run four side by side and the processor
// overlaps them, more than twice the speed of one after another.
constexpr size_t kLanes = 4;

#if defined(__x86_64__)

#define FERRYWISE_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

bool detectShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool sse = (c & bit_SSSE3) && (c & bit_SSE4_1);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse && (b & bit_SHA);
}

bool hasShaInstructions() {
  static const bool has = detectShaInstructions();
  return has;
}

// The state as the SHA instructions keep it: A..D in one register (A in the top lane), E in the top
// lane of another. A message register holds four words the same way, the first in the top lane, so a
// digest's A..D register is the next message's first register as it stands.
struct LaneState {
  __m128i abcd[kLanes];
  __m128i e[kLanes];
};

// Rounds 4J to 4J+3 of every lane, message words computed as they are needed.
template <int J>
FERRYWISE_SHA_TARGET inline void roundGroup(LaneState& state, __m128i (&previous)[kLanes],
                                            __m128i (&words)[kLanes][4]) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    __m128i& w = words[lane][J % 4];
    if constexpr (J >= 4) {
      w = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(w, words[lane][(J + 1) % 4]), words[lane][(J + 2) % 4]),
          words[lane][(J + 3) % 4]);
    }
    __m128i withE = J == 0 ? _mm_add_epi32(state.e[lane], w) : _mm_sha1nexte_epu32(previous[lane], w);
    previous[lane] = state.abcd[lane];
    state.abcd[lane] = _mm_sha1rnds4_epu32(state.abcd[lane], withE, J / 5);
  }
}

template <size_t... J>
FERRYWISE_SHA_TARGET inline void allRounds(LaneState& state, __m128i (&previous)[kLanes],
                                           __m128i (&words)[kLanes][4], std::index_sequence<J...>) {
  (roundGroup<static_cast<int>(J)>(state, previous, words), ...);
}

FERRYWISE_SHA_TARGET inline void compressLanes(LaneState& state, __m128i (&words)[kLanes][4]) {
  LaneState start = state;
  __m128i previous[kLanes];
  allRounds(state, previous, words, std::make_index_sequence<20>{});
  for (size_t lane = 0; lane < kLanes; ++lane) {
    state.e[lane] = _mm_sha1nexte_epu32(previous[lane], start.e[lane]);
    state.abcd[lane] = _mm_add_epi32(state.abcd[lane], start.abcd[lane]);
  }
}

FERRYWISE_SHA_TARGET void iterateInLanes(const HmacPads& pads, int iterations, unsigned char (&u)[kLanes][kSha1Size],
                                         unsigned char (&sum)[kLanes][kSha1Size]) {
  auto stateOf = [](const SHA_CTX& c) {
    return std::pair(_mm_set_epi32(static_cast<int>(c.h0), static_cast<int>(c.h1), static_cast<int>(c.h2),
                                   static_cast<int>(c.h3)),
                     _mm_set_epi32(static_cast<int>(c.h4), 0, 0, 0));
  };
  auto [innerAbcd, innerE] = stateOf(pads.inner);
  auto [outerAbcd, outerE] = stateOf(pads.outer);
  const __m128i topLane = _mm_set_epi32(-1, 0, 0, 0);
  const __m128i padding = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
  const __m128i length = _mm_set_epi32(0, 0, 0, (kSha1Block + kSha1Size) * 8);
  const __m128i zero = _mm_setzero_si128();

  auto word = [](const unsigned char* p) {
    return static_cast<int>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  };
  __m128i lastAbcd[kLanes], lastE[kLanes], sumAbcd[kLanes], sumE[kLanes];
  for (size_t lane = 0; lane < kLanes; ++lane) {
    const unsigned char* p = u[lane];
    lastAbcd[lane] = _mm_set_epi32(word(p), word(p + 4), word(p + 8), word(p + 12));
    lastE[lane] = _mm_set_epi32(word(p + 16), 0, 0, 0);
    sumAbcd[lane] = lastAbcd[lane];
    sumE[lane] = lastE[lane];
  }
  LaneState state;
  __m128i words[kLanes][4];
  for (int i = 1; i < iterations; ++i) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
      words[lane][0] = lastAbcd[lane];
      words[lane][1] = _mm_or_si128(_mm_and_si128(lastE[lane], topLane), padding);
      words[lane][2] = zero;
      words[lane][3] = length;
      state.abcd[lane] = innerAbcd;
      state.e[lane] = innerE;
    }
    compressLanes(state, words);
    for (size_t lane = 0; lane < kLanes; ++lane) {
      words[lane][0] = state.abcd[lane];
      words[lane][1] = _mm_or_si128(_mm_and_si128(state.e[lane], topLane), padding);
      words[lane][2] = zero;
      words[lane][3] = length;
      state.abcd[lane] = outerAbcd;
      state.e[lane] = outerE;
    }
    compressLanes(state, words);
    for (size_t lane = 0; lane < kLanes; ++lane) {
      lastAbcd[lane] = state.abcd[lane];
      lastE[lane] = _mm_and_si128(state.e[lane], topLane);
      sumAbcd[lane] = _mm_xor_si128(sumAbcd[lane], lastAbcd[lane]);
      sumE[lane] = _mm_xor_si128(sumE[lane], lastE[lane]);
    }
  }
  for (size_t lane = 0; lane < kLanes; ++lane) {
    const uint32_t words32[5] = {static_cast<uint32_t>(_mm_extract_epi32(sumAbcd[lane], 3)),
                                 static_cast<uint32_t>(_mm_extract_epi32(sumAbcd[lane], 2)),
                                 static_cast<uint32_t>(_mm_extract_epi32(sumAbcd[lane], 1)),
                                 static_cast<uint32_t>(_mm_extract_epi32(sumAbcd[lane], 0)),
                                 static_cast<uint32_t>(_mm_extract_epi32(sumE[lane], 3))};
    for (int k = 0; k < 5; ++k) {
      sum[lane][4 * k] = static_cast<unsigned char>(words32[k] >> 24);
      sum[lane][4 * k + 1] = static_cast<unsigned char>(words32[k] >> 16);
      sum[lane][4 * k + 2] = static_cast<unsigned char>(words32[k] >> 8);
      sum[lane][4 * k + 3] = static_cast<unsigned char>(words32[k]);
    }
  }
}

#else

bool hasShaInstructions() { return false; }

void iterateInLanes(const HmacPads&, int, unsigned char (&)[kLanes][kSha1Size], unsigned char (&)[kLanes][kSha1Size]) {}

#endif
}  // namespace

// AES in WinZip's counter mode (a little-endian block counter from 1) and HMAC-SHA1 over the ciphertext.
// The key stream is made a batch of counter blocks at a time through ECB, which keeps AES-NI busy.
class AesCtrHmac {
 public:
  AesCtrHmac() = default;
  AesCtrHmac(const AesCtrHmac&) = delete;
  AesCtrHmac& operator=(const AesCtrHmac&) = delete;
  ~AesCtrHmac() {
    EVP_CIPHER_CTX_free(context_);
    OPENSSL_cleanse(&mac_, sizeof mac_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    OPENSSL_cleanse(stream_, sizeof stream_);
  }

  bool init(int strength, const unsigned char* key, size_t keySize, std::string_view macKey) {
    const EVP_CIPHER* cipher = strength == 1 ? EVP_aes_128_ecb() : strength == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    context_ = EVP_CIPHER_CTX_new();
    if (!context_ || EVP_EncryptInit_ex(context_, cipher, nullptr, key, nullptr) != 1 ||
        static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(context_)) != keySize) {
      return false;
    }
    EVP_CIPHER_CTX_set_padding(context_, 0);
    HmacPads pads = hmacPads(macKey);
    mac_ = pads.inner;
    outer_ = pads.outer;
    return true;
  }

  void crypt(char* data, size_t size) {
    while (size > 0) {
      if (streamUsed_ == streamSize_) refill(size);
      size_t take = std::min(size, streamSize_ - streamUsed_);
      const unsigned char* key = stream_ + streamUsed_;
      size_t i = 0;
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

  void authenticate(const char* data, size_t size) { SHA1_Update(&mac_, data, size); }

  std::string code() {
    unsigned char inner[kSha1Size];
    SHA1_Final(inner, &mac_);
    unsigned char full[kSha1Size];
    SHA1_Update(&outer_, inner, kSha1Size);
    SHA1_Final(full, &outer_);
    return std::string(reinterpret_cast<const char*>(full), kAesAuthCodeSize);
  }

 private:
  static constexpr size_t kBatchBlocks = 256;

  // Only as many blocks as the request needs, up to a batch: a small entry need not pay for 4 KiB.
  void refill(size_t wanted) {
    size_t blocks = std::min(kBatchBlocks, (wanted + 15) / 16);
    std::memset(stream_, 0, blocks * 16);
    for (size_t b = 0; b < blocks; ++b) {
      uint64_t counter = ++counter_;
      for (int i = 0; i < 8; ++i) stream_[b * 16 + i] = static_cast<unsigned char>(counter >> (8 * i));
    }
    int produced = 0;
    EVP_EncryptUpdate(context_, stream_, &produced, stream_, static_cast<int>(blocks * 16));
    streamSize_ = blocks * 16;
    streamUsed_ = 0;
  }

  EVP_CIPHER_CTX* context_ = nullptr;
  SHA_CTX mac_{};
  SHA_CTX outer_{};
  uint64_t counter_ = 0;
  unsigned char stream_[kBatchBlocks * 16] = {};
  size_t streamSize_ = 0;
  size_t streamUsed_ = 0;
};

namespace {

struct Derived {
  std::unique_ptr<AesCtrHmac> cipher;
  std::string verifier;
};

Result<Derived> derive(std::string_view password, int strength, std::string_view salt) {
  size_t saltSize = aesSaltSize(strength);
  if (saltSize == 0) return Error("неподдерживаемая длина ключа AES: " + std::to_string(strength));
  if (salt.size() != saltSize) return Error("неверная длина соли AES");
  size_t keySize = saltSize * 2;  // 16, 24, 32
  std::array<unsigned char, 2 * 32 + kAesVerifierSize> keys{};
  std::span<unsigned char> material(keys.data(), 2 * keySize + kAesVerifierSize);
  pbkdf2HmacSha1(password, salt, kIterations, material);
  Derived derived;
  derived.cipher = std::make_unique<AesCtrHmac>();
  bool ready = derived.cipher->init(
      strength, material.data(), keySize,
      std::string_view(reinterpret_cast<const char*>(material.data() + keySize), keySize));
  derived.verifier.assign(reinterpret_cast<const char*>(material.data() + 2 * keySize), kAesVerifierSize);
  OPENSSL_cleanse(keys.data(), keys.size());
  if (!ready) return Error("ошибка инициализации шифра AES");
  return derived;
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

void pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations, std::span<unsigned char> out,
                    Sha1Engine engine) {
  HmacPads pads = hmacPads(password);
  bool parallel = engine == Sha1Engine::Fastest && hasShaInstructions();
  size_t done = 0;
  for (uint32_t index = 1; done < out.size(); index += kLanes) {
    unsigned char u[kLanes][kSha1Size] = {};
    unsigned char sum[kLanes][kSha1Size] = {};
    size_t lanes = std::min<size_t>(kLanes, (out.size() - done + kSha1Size - 1) / kSha1Size);
    for (size_t lane = 0; lane < lanes; ++lane) {
      firstIteration(pads, salt, index + static_cast<uint32_t>(lane), u[lane]);
      std::memcpy(sum[lane], u[lane], kSha1Size);
    }
    if (parallel) {
      iterateInLanes(pads, iterations, u, sum);
    } else {
      for (size_t lane = 0; lane < lanes; ++lane) iteratePortable(pads, iterations, u[lane], sum[lane]);
    }
    for (size_t lane = 0; lane < lanes; ++lane) {
      size_t take = std::min(kSha1Size, out.size() - done);
      std::memcpy(out.data() + done, sum[lane], take);
      done += take;
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(sum, sizeof sum);
  }
  OPENSSL_cleanse(&pads, sizeof pads);
}

WinZipAesEncryptor::WinZipAesEncryptor(std::unique_ptr<AesCtrHmac> cipher, std::string header)
    : cipher_(std::move(cipher)), header_(std::move(header)) {}
WinZipAesEncryptor::WinZipAesEncryptor(WinZipAesEncryptor&&) noexcept = default;
WinZipAesEncryptor& WinZipAesEncryptor::operator=(WinZipAesEncryptor&&) noexcept = default;
WinZipAesEncryptor::~WinZipAesEncryptor() = default;

Result<WinZipAesEncryptor> WinZipAesEncryptor::create(std::string_view password, int strength) {
  size_t saltSize = aesSaltSize(strength);
  if (saltSize == 0) return Error("неподдерживаемая длина ключа AES: " + std::to_string(strength));
  unsigned char salt[16];
  if (RAND_bytes(salt, static_cast<int>(saltSize)) != 1) return Error("ошибка генератора случайных чисел");
  return createWithSalt(password, strength, std::string_view(reinterpret_cast<const char*>(salt), saltSize));
}

Result<WinZipAesEncryptor> WinZipAesEncryptor::createWithSalt(std::string_view password, int strength,
                                                              std::string_view salt) {
  auto derived = derive(password, strength, salt);
  if (!derived) return derived.error();
  return WinZipAesEncryptor(std::move(derived->cipher), std::string(salt) + derived->verifier);
}

void WinZipAesEncryptor::encrypt(std::span<char> data) {
  cipher_->crypt(data.data(), data.size());
  cipher_->authenticate(data.data(), data.size());
}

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
  if (header.size() != saltSize + kAesVerifierSize) return Error("неверная длина заголовка AES");
  auto derived = derive(password, strength, header.substr(0, saltSize));
  if (!derived) return derived.error();
  if (!platform::secretsEqual(derived->verifier, header.substr(saltSize))) {
    return Error("неверный пароль", ErrorKind::WrongPassword);
  }
  return WinZipAesDecryptor(std::move(derived->cipher));
}

void WinZipAesDecryptor::decrypt(std::span<char> data) {
  cipher_->authenticate(data.data(), data.size());
  cipher_->crypt(data.data(), data.size());
}

bool WinZipAesDecryptor::authenticate(std::string_view code) {
  return platform::secretsEqual(cipher_->code(), code);
}

}  // namespace ferrywise::backup::zip
