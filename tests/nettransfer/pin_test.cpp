/*
 * Checks GeneratePIN in two ways: with its default random source, by the spread of many draws, and
 * with a scripted source whose 32-bit values fix the exact PIN. An empty script stands for a
 * source that fails, whose error must come back in place of a PIN.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <regex>
#include <set>

#include "nettransfer/pin.h"

namespace ferrywise::nettransfer {
namespace {

TEST(LanPin, IsSixDigitsFrom100000To999999SpreadOverTheRange) {
  const std::regex sixDigits("[1-9][0-9]{5}");
  std::set<std::string> seen;
  std::set<char> leading;
  for (int i = 0; i < 3000; ++i) {
    auto pin = GeneratePIN();
    ASSERT_TRUE(pin) << pin.error().message();
    ASSERT_TRUE(std::regex_match(*pin, sixDigits)) << *pin;
    seen.insert(*pin);
    leading.insert((*pin)[0]);
  }
  EXPECT_EQ(leading.size(), 9u) << "every leading digit turns up";
  // By chance 3000 draws from 900000 values repeat about 5 times (3000 * 3000 / 2 / 900000), so
  // 2950 leaves a wide margin.
  EXPECT_GT(seen.size(), 2950u) << "draws repeat far more than chance allows";
}

// Hands out the given 32-bit values, most significant byte first, as a random source would.
RandomSource scripted(std::deque<uint32_t> values) {
  return [values = std::move(values)](std::span<unsigned char> buffer) mutable -> Status {
    if (buffer.size() != 4 || values.empty()) return Error("источник исчерпан");
    uint32_t value = values.front();
    values.pop_front();
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return std::nullopt;
  };
}

TEST(LanPin, MapsDrawsOntoTheRangeAndDrawsAgainAboveTheLastFullRound) {
  // 4772 full rounds of 900000 fit in 32 bits; a draw from the partial round after them would favour low PINs.
  constexpr uint32_t kFair = 4'294'800'000u;
  struct Case {
    std::deque<uint32_t> draws;
    const char* pin;
  };
  // The PIN is 100000 plus the draw modulo 900000, so 900000 wraps to 100000. In the last case
  // kFair and 0xFFFFFFFF are both dropped and the third draw, 5, gives 100005.
  const Case cases[] = {
      {{0}, "100000"},
      {{899'999}, "999999"},
      {{900'000}, "100000"},
      {{kFair - 1}, "999999"},
      {{kFair, 0xFFFFFFFFu, 5}, "100005"},
  };
  for (const auto& c : cases) {
    auto pin = GeneratePIN(scripted(c.draws));
    ASSERT_TRUE(pin) << c.pin << ": " << pin.error().message();
    EXPECT_EQ(*pin, c.pin);
  }
}

TEST(LanPin, AFailingRandomSourceGivesItsErrorAndNoPin) {
  auto pin = GeneratePIN(scripted({}));
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().message(), "источник исчерпан");
}

}  // namespace
}  // namespace ferrywise::nettransfer
