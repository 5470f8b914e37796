/*
 * Feeds wrong PINs to a PinLockout and checks two limits, one per address and one over all
 * addresses together. wrongPins keeps just the calls that return a line, so the number of lines
 * tells how often a lock was announced.
 */
#include "nettransfer/pin_lockout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrywise::nettransfer {
namespace {

std::vector<std::string> wrongPins(PinLockout& lockout, const std::string& address, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    if (auto line = lockout.recordWrongPin(address)) lines.push_back(*line);
  }
  return lines;
}

TEST(LanPinLockout, FiveWrongPinsLockOnlyThatAddressAndSayHowToRecover) {
  PinLockout lockout;
  EXPECT_TRUE(wrongPins(lockout, "127.0.0.2", 4).empty());
  EXPECT_TRUE(lockout.admits("127.0.0.2"));

  // Four misses came before, so the first of these three is the fifth and returns the line; the
  // next two return nothing.
  auto lines = wrongPins(lockout, "127.0.0.2", 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("127.0.0.2"), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("перезапустите сервер, чтобы получить новый PIN-код")) << lines[0];
  EXPECT_FALSE(lockout.admits("127.0.0.2"));
  EXPECT_TRUE(lockout.admits("127.0.0.3"));
}

TEST(LanPinLockout, TwentyWrongPinsInAllLockEveryAddressOnce) {
  PinLockout lockout;
  // Four from each of four addresses, then four more from a fifth: no address reaches its own limit.
  std::vector<std::string> lines;
  for (int host = 2; host <= 6; ++host) {
    auto more = wrongPins(lockout, "127.0.0." + std::to_string(host), 4);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("перезапустите сервер, чтобы получить новый PIN-код")) << lines[0];
  EXPECT_FALSE(lockout.admits("127.0.0.9"));
  // The lock over all addresses was already announced, so even six misses from a new address bring
  // no second line.
  EXPECT_TRUE(wrongPins(lockout, "127.0.0.9", 6).empty());
}

}  // namespace
}  // namespace ferrywise::nettransfer
