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

// Clients ask for the manifest while the status turns ready: whoever was told "not ready" must be among
// those the change is announced to, or it would wait for a push that never comes.
TEST(LanScanState, EveryClientToldNotReadyGetsTheReadyChange) {
  constexpr int kRounds = 50;
  constexpr int kClients = 16;
  for (int round = 0; round < kRounds; ++round) {
    State state;
    state.set(kScanScanning);
    std::vector<std::shared_ptr<Peer>> peers;
    for (int i = 0; i < kClients; ++i) peers.push_back(std::make_shared<Peer>());
    std::vector<std::string> seen(kClients);
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        seen[i] = state.checkOrWait(peers[i]);
      });
    }
    go = true;
    auto announced = state.set(kScanReady);
    for (auto& client : clients) client.join();
    for (int i = 0; i < kClients; ++i) {
      if (seen[i] != kScanReady) {
        EXPECT_TRUE(holds(announced, peers[i])) << "round " << round << ", client " << i;
      }
    }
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
