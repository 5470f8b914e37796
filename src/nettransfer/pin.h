// The PIN that admits a receiving PC: six decimal digits the sending user reads off the screen.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/error.h"

namespace ferrywise::nettransfer {

using RandomSource = std::function<Status(std::span<unsigned char>)>;

// Uniform over 100000..999999, so it never begins with 0. A failing random source is an error: a PIN that
// could be guessed is worse than none.
Result<std::string> GeneratePIN();
// The same, drawn from `random`: four bytes at a time, read big-endian, until a draw falls below the last
// whole multiple of 900000 that 32 bits hold.
Result<std::string> GeneratePIN(const RandomSource& random);

}  // namespace ferrywise::nettransfer
