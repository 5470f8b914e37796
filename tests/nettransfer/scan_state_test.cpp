#include "nettransfer/scan_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace ferrywise::nettransfer {
namespace {

struct Peer {};
using State = ScanState<Peer>;

bool holds(const State::Waiters& waiters, const std::shared_ptr<Peer>& peer) {
  return std::find(waiters.begin(), waiters.end(), peer) != waiters.end();
}

// Clients keep asking for the manifest while the status turns ready: whoever was told "not ready" must be
// among those the change is announced to, or it would wait for a push that never comes.
TEST(LanScanState, EveryClientToldNotReadyGetsTheReadyChange) {
  constexpr int kRounds = 20;
  constexpr int kClients = 8;
  constexpr int kAsksBeforeReady = 400;
  constexpr int kMaxAsks = 20000;
  for (int round = 0; round < kRounds; ++round) {
    State state;
    state.set(kScanScanning);
    std::atomic<int> asked{0};
    std::vector<std::vector<std::pair<std::shared_ptr<Peer>, std::string>>> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        for (int n = 0; n < kMaxAsks; ++n) {
          auto peer = std::make_shared<Peer>();
          std::string status = state.checkOrWait(peer);
          answers[i].emplace_back(peer, status);
          ++asked;
          if (status == kScanReady) return;
        }
      });
    }
    for (int i = 0; i < 10'000 && asked < kAsksBeforeReady; ++i) std::this_thread::yield();
    auto announced = state.set(kScanReady);
    for (auto& client : clients) client.join();
    int missed = 0;
    for (const auto& answersOfOne : answers) {
      for (const auto& [peer, status] : answersOfOne) missed += status != kScanReady && !holds(announced, peer);
    }
    ASSERT_EQ(missed, 0) << "round " << round;
  }
}

TEST(LanScanState, WaitersStayUntilClosedAndAreListedOnce) {
  State state;
  auto kept = std::make_shared<Peer>();
  auto closed = std::make_shared<Peer>();
  EXPECT_EQ(state.checkOrWait(kept), kScanIdle);
  EXPECT_EQ(state.checkOrWait(kept), kScanIdle);
  EXPECT_EQ(state.checkOrWait(closed), kScanIdle);
  closed.reset();

  EXPECT_EQ(state.set(kScanScanning), State::Waiters{kept});
  EXPECT_EQ(state.set(kScanReady), State::Waiters{kept});
  // A request while ready is answered at once and adds no waiter.
  auto late = std::make_shared<Peer>();
  EXPECT_EQ(state.checkOrWait(late), kScanReady);
  EXPECT_EQ(state.set(kScanReady), State::Waiters{kept});
}

}  // namespace
}  // namespace ferrywise::nettransfer
