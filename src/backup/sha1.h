// SHA-1 whose state is ours to read and set. PBKDF2-HMAC-SHA1 computes the two HMAC pad states once and
// then makes every iteration two bare compressions from them; no library's digest context allows that
// without reaching into its private fields. The compressions of the iterations run on the processor's SHA
// instructions, four chains side by side; everything else here is portable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrywise::backup::sha1 {

inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kBlockSize = 64;

// The chaining words A to E.
using Words = std::array<uint32_t, 5>;

// Folds one 64-byte block into `words`.
void compress(Words& words, const unsigned char* block);

// Words as the digest's big-endian bytes: the digest of whatever whole blocks made them.
void storeWords(const Words& words, unsigned char* out);

// A digest computed piece by piece; cleared when it goes.
class Hasher {
 public:
  Hasher();
  // Resumes after `blocks` whole blocks that left `words`.
  Hasher(const Words& words, uint64_t blocks);
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;
  ~Hasher();

  void update(const void* data, size_t size);
  // The 20-byte digest of everything given; the hasher is spent.
  void finish(unsigned char* digest);

 private:
  Words words_;
  uint64_t length_;  // bytes hashed, including those in buffer_
  unsigned char buffer_[kBlockSize];
};

// HMAC-SHA1 with one key: the states after its inner and its outer pad block.
struct HmacPads {
  Words inner;
  Words outer;
};
HmacPads hmacPads(std::string_view key);

// How many PBKDF2 chains iterateInLanes runs at once.
inline constexpr size_t kLanes = 4;

// Whether this processor has the SHA instructions iterateInLanes needs; false off x86-64.
bool hasLaneInstructions();

// The iterations of PBKDF2 after the first, for four chains at once: `rounds` times, each lane's `u`
// becomes its HMAC and is XORed into its `sum`. Only where hasLaneInstructions().
void iterateInLanes(const HmacPads& pads, int rounds, unsigned char (&u)[kLanes][kDigestSize],
                    unsigned char (&sum)[kLanes][kDigestSize]);

}  // namespace ferrywise::backup::sha1
