/*
 * Exercises a lockout that counts wrong PINs per address and over all addresses, and refuses
 * further tries once either count is full. Attempts reach it in two ways: recordWrongPin() counts
 * one at once, while reserve() takes a place before the outcome is known and settleRight() or
 * settleWrong() ends it. The call that completes a lock returns a message, and later ones return
 * nothing.
 */
#include "nettransfer/pin_lockout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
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

  // The count goes from 4 to 7, yet just the fifth wrong PIN returns a line; the sixth and seventh
  // are silent.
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
  // Five hosts with four wrong PINs each make 20, so the line comes from the last call of the
  // loop.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("перезапустите сервер, чтобы получить новый PIN-код")) << lines[0];
  EXPECT_FALSE(lockout.admits("127.0.0.9"));
  EXPECT_TRUE(wrongPins(lockout, "127.0.0.9", 6).empty());
}

// `threads` handshakes reserve at one moment, each from the address `addressOf` gives it; how many got through.
int reservedInABurst(PinLockout& lockout, int threads, std::string (*addressOf)(int)) {
  std::atomic<int> reserved{0};
  // Holds each thread until all have arrived, so that the reserve() calls overlap; a check and an
  // increment done as separate steps could let too many through.
  std::barrier start(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      if (lockout.reserve(addressOf(i))) ++reserved;
    });
  }
  for (auto& worker : workers) worker.join();
  return reserved;
}

TEST(LanPinLockout, ABurstOfHandshakesTestsNoMoreGuessesThanTheLimitsAllow) {
  struct Case {
    const char* name;
    std::string (*addressOf)(int);
    int expected;
  };
  const Case cases[] = {
      {"one address", [](int) { return std::string("127.0.0.2"); }, kWrongPinsPerAddress},
      {"120 addresses", [](int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250); },
       kWrongPinsInAll},
  };
  for (const auto& c : cases) {
    PinLockout lockout;
    EXPECT_EQ(reservedInABurst(lockout, 120, c.addressOf), c.expected) << c.name;
  }
}

TEST(LanPinLockout, AReservedAttemptCountsUntilSettledAndARightOneIsGivenBack) {
  PinLockout lockout;
  for (int i = 0; i < kWrongPinsPerAddress; ++i) ASSERT_TRUE(lockout.reserve("127.0.0.2"));
  EXPECT_FALSE(lockout.reserve("127.0.0.2")) << "attempts under way count";
  EXPECT_FALSE(lockout.admits("127.0.0.2"));
  lockout.settleRight("127.0.0.2");
  // Takes the place just given back, so five attempts are under way again for the loop below to
  // settle as wrong.
  EXPECT_TRUE(lockout.reserve("127.0.0.2")) << "a right PIN gives its attempt back";

  std::vector<std::string> lines;
  for (int i = 0; i < kWrongPinsPerAddress; ++i) {
    if (auto line = lockout.settleWrong("127.0.0.2")) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 1u) << "the lock is told once, when the fifth wrong attempt settles";
  EXPECT_NE(lines[0].find("127.0.0.2"), std::string::npos);
  // All five attempts are settled by now, and this call must not lower the count of wrong ones.
  lockout.settleRight("127.0.0.2");
  EXPECT_FALSE(lockout.reserve("127.0.0.2")) << "settled wrong attempts stay counted";
  EXPECT_TRUE(lockout.reserve("127.0.0.3"));
}

}  // namespace
}  // namespace ferrywise::nettransfer
