#include "nettransfer/pin.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "nettransfer/openssl_support.h"

namespace ferrywise::nettransfer {
namespace {

constexpr uint32_t kPinCount = 900000;
constexpr uint32_t kLowestPin = 100000;
// The largest multiple of kPinCount that 32 bits hold: draws at or above it are thrown away, so that the
// remainder favours no PIN.
constexpr uint64_t kFairDraws = (uint64_t{1} << 32) / kPinCount * kPinCount;

}  // namespace

Result<std::string> GeneratePIN() { return GeneratePIN(systemRandomBytes); }

Result<std::string> GeneratePIN(const RandomSource& random) {
  for (;;) {
    std::array<unsigned char, 4> bytes;
    if (auto failed = random(bytes)) return *failed;
    uint32_t draw = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    if (draw >= kFairDraws) continue;
    char text[8];
    std::snprintf(text, sizeof text, "%06d", static_cast<int>(draw % kPinCount + kLowestPin));
    return std::string(text);
  }
}

}  // namespace ferrywise::nettransfer
