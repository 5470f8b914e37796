#include "backup/sha1.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ferrywise::backup::sha1 {
namespace {

constexpr Words kInitialWords = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

uint32_t loadBig(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void storeBig(uint32_t value, unsigned char* p) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

}  // namespace

void compress(Words& words, const unsigned char* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBig(block + 4 * i);
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
  for (int t = 0; t < 80; ++t) {
    if (t >= 16) w[t & 15] = std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t next = std::rotl(a, 5) + f + e + k + w[t & 15];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
  words[4] += e;
}

void storeWords(const Words& words, unsigned char* out) {
  for (size_t i = 0; i < words.size(); ++i) storeBig(words[i], out + 4 * i);
}

Hasher::Hasher() : Hasher(kInitialWords, 0) {}

Hasher::Hasher(const Words& words, uint64_t blocks) : words_(words), length_(blocks * kBlockSize), buffer_{} {}

Hasher::~Hasher() {
  OPENSSL_cleanse(words_.data(), sizeof words_);
  OPENSSL_cleanse(buffer_, sizeof buffer_);
}

void Hasher::update(const void* data, size_t size) {
  if (size == 0) return;  // an empty piece may come with no address, which memcpy must not see
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t buffered = length_ % kBlockSize;
  length_ += size;
  if (buffered > 0) {
    size_t take = std::min(size, kBlockSize - buffered);
    std::memcpy(buffer_ + buffered, bytes, take);
    bytes += take;
    size -= take;
    if (buffered + take < kBlockSize) return;
    compress(words_, buffer_);
  }
  for (; size >= kBlockSize; bytes += kBlockSize, size -= kBlockSize) compress(words_, bytes);
  if (size > 0) std::memcpy(buffer_, bytes, size);
}

void Hasher::finish(unsigned char* digest) {
  uint64_t bits = length_ * 8;
  size_t buffered = length_ % kBlockSize;
  buffer_[buffered++] = 0x80;
  if (buffered > kBlockSize - 8) {
    std::memset(buffer_ + buffered, 0, kBlockSize - buffered);
    compress(words_, buffer_);
    buffered = 0;
  }
  std::memset(buffer_ + buffered, 0, kBlockSize - 8 - buffered);
  storeBig(static_cast<uint32_t>(bits >> 32), buffer_ + kBlockSize - 8);
  storeBig(static_cast<uint32_t>(bits), buffer_ + kBlockSize - 4);
  compress(words_, buffer_);
  storeWords(words_, digest);
}

HmacPads hmacPads(std::string_view key) {
  unsigned char block[kBlockSize] = {};
  if (key.size() > kBlockSize) {
    Hasher hasher;
    hasher.update(key.data(), key.size());
    hasher.finish(block);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  HmacPads pads{kInitialWords, kInitialWords};
  unsigned char pad[kBlockSize];
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
  compress(pads.inner, pad);
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  compress(pads.outer, pad);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  return pads;
}

#if defined(__x86_64__)

// One SHA-NI compression is a chain of dependent instructions; with four independent chains side by side
// the processor overlaps them, more than twice the speed of one after another.

#define FERRYWISE_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))
// The lanes' state stays in registers only when the whole iteration is one function; left to itself a
// compiler may call the compression out of line, through memory, at close to half the speed.
#define FERRYWISE_SHA_INLINE __attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline

namespace {

bool detectShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool sse = (c & bit_SSSE3) && (c & bit_SSE4_1);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse && (b & bit_SHA);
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
FERRYWISE_SHA_INLINE void roundGroup(LaneState& state, __m128i (&previous)[kLanes],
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
FERRYWISE_SHA_INLINE void allRounds(LaneState& state, __m128i (&previous)[kLanes],
                                           __m128i (&words)[kLanes][4], std::index_sequence<J...>) {
  (roundGroup<static_cast<int>(J)>(state, previous, words), ...);
}

FERRYWISE_SHA_INLINE void compressLanes(LaneState& state, __m128i (&words)[kLanes][4]) {
  LaneState start = state;
  __m128i previous[kLanes];
  allRounds(state, previous, words, std::make_index_sequence<20>{});
  for (size_t lane = 0; lane < kLanes; ++lane) {
    state.e[lane] = _mm_sha1nexte_epu32(previous[lane], start.e[lane]);
    state.abcd[lane] = _mm_add_epi32(state.abcd[lane], start.abcd[lane]);
  }
}

// One HMAC half of every lane after its pad block: the block is the previous digest (A..D in `abcd`, E in
// the top lane of `e`), its padding and the bit length of pad and digest, the same in every iteration.
// `abcd` and `e` may be the state's own.
FERRYWISE_SHA_INLINE void hmacHalf(LaneState& state, __m128i (&words)[kLanes][4], const __m128i (&abcd)[kLanes],
                                          const __m128i (&e)[kLanes], __m128i padAbcd, __m128i padE) {
  const __m128i topLane = _mm_set_epi32(-1, 0, 0, 0);
  const __m128i padding = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
  const __m128i length = _mm_set_epi32(0, 0, 0, (kBlockSize + kDigestSize) * 8);
  for (size_t lane = 0; lane < kLanes; ++lane) {
    words[lane][0] = abcd[lane];
    words[lane][1] = _mm_or_si128(_mm_and_si128(e[lane], topLane), padding);
    words[lane][2] = _mm_setzero_si128();
    words[lane][3] = length;
    state.abcd[lane] = padAbcd;
    state.e[lane] = padE;
  }
  compressLanes(state, words);
}

// Digest bytes as a state in registers, E alone in the top lane.
void loadLane(const unsigned char* digest, __m128i& abcd, __m128i& e) {
  auto word = [digest](int i) { return static_cast<int>(loadBig(digest + 4 * i)); };
  abcd = _mm_set_epi32(word(0), word(1), word(2), word(3));
  e = _mm_set_epi32(word(4), 0, 0, 0);
}

// A state in registers as digest bytes.
void storeLane(__m128i abcd, __m128i e, unsigned char* out) {
  uint32_t abcdWords[4];
  uint32_t eWords[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(abcdWords), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(eWords), e);
  storeWords({abcdWords[3], abcdWords[2], abcdWords[1], abcdWords[0], eWords[3]}, out);
}

}  // namespace

bool hasLaneInstructions() {
  static const bool has = detectShaInstructions();
  return has;
}

// Every iteration hashes a 20-byte digest after a 64-byte pad: a single block whose padding and length
// never change, so each HMAC is two compressions from the pad states.
FERRYWISE_SHA_TARGET void iterateInLanes(const HmacPads& pads, int rounds, unsigned char (&u)[kLanes][kDigestSize],
                                         unsigned char (&sum)[kLanes][kDigestSize]) {
  auto stateOf = [](const Words& h) {
    return std::pair(_mm_set_epi32(static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]),
                                   static_cast<int>(h[3])),
                     _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0));
  };
  auto [innerAbcd, innerE] = stateOf(pads.inner);
  auto [outerAbcd, outerE] = stateOf(pads.outer);
  __m128i lastAbcd[kLanes], lastE[kLanes], sumAbcd[kLanes], sumE[kLanes];
  for (size_t lane = 0; lane < kLanes; ++lane) {
    loadLane(u[lane], lastAbcd[lane], lastE[lane]);
    loadLane(sum[lane], sumAbcd[lane], sumE[lane]);
  }
  LaneState state;
  __m128i words[kLanes][4];
  for (int i = 0; i < rounds; ++i) {
    hmacHalf(state, words, lastAbcd, lastE, innerAbcd, innerE);
    hmacHalf(state, words, state.abcd, state.e, outerAbcd, outerE);
    for (size_t lane = 0; lane < kLanes; ++lane) {
      lastAbcd[lane] = state.abcd[lane];
      lastE[lane] = state.e[lane];
      sumAbcd[lane] = _mm_xor_si128(sumAbcd[lane], lastAbcd[lane]);
      sumE[lane] = _mm_xor_si128(sumE[lane], lastE[lane]);
    }
  }
  for (size_t lane = 0; lane < kLanes; ++lane) {
    storeLane(lastAbcd[lane], lastE[lane], u[lane]);
    storeLane(sumAbcd[lane], sumE[lane], sum[lane]);
  }
}

#else

bool hasLaneInstructions() { return false; }

void iterateInLanes(const HmacPads&, int, unsigned char (&)[kLanes][kDigestSize], unsigned char (&)[kLanes][kDigestSize]) {}

#endif

}  // namespace ferrywise::backup::sha1
