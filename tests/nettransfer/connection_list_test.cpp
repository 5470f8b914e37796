/*
 * Tests a list that limits the connections waiting for admission and closes the admitted ones on
 * stop, and a backoff that spaces out retries after failures.
 */
#include "nettransfer/connection_list.h"

#include <gtest/gtest.h>

#include "nettransfer/accept_backoff.h"

namespace ferrywise::nettransfer {
namespace {

struct Peer {
  bool closed = false;
  void close() { closed = true; }
};

TEST(LanConnectionList, CapsConnectionsNotYetAdmittedAndClosesAdmittedOnes) {
  ConnectionList<Peer> list(2);
  auto first = list.enter();
  auto second = list.enter();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(list.enter()) << "a third connection before any PIN";
  // Admission frees its place for the next newcomer.
  auto peer = std::make_shared<Peer>();
  EXPECT_TRUE(list.admit(peer));
  first->release();
  auto third = list.enter();
  EXPECT_TRUE(third);
  // Gives up the second place as well, so third holds one of two and the last enter() is refused
  // because the list was closed, not because it is full.
  second.reset();

  list.closeAll();
  EXPECT_TRUE(peer->closed);
  auto late = std::make_shared<Peer>();
  EXPECT_FALSE(list.admit(late)) << "admitted while the server stops";
  EXPECT_FALSE(list.enter());
}

TEST(LanAcceptBackoff, WaitsGrowToASecondAndEachKindIsLoggedOnceAMinute) {
  using namespace std::chrono_literals;
  AcceptBackoff backoff;
  auto now = AcceptBackoff::Clock::now();
  struct Case {
    int kind;
    std::chrono::seconds after;
    long long waitMs;
    bool log;
  };
  // The wait doubles across kinds from 50 to 800 ms and then stays at 1000, while logging is timed
  // per kind: 24 is logged at 0 s, quiet at 30 s and logged again at 60 s.
  const Case cases[] = {
      {24, 0s, 50, true},    {24, 0s, 100, false}, {24, 0s, 200, false}, {23, 0s, 400, true},
      {24, 30s, 800, false}, {24, 30s, 1000, false}, {24, 60s, 1000, true}, {23, 60s, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waitMs);
    auto step = backoff.failed(c.kind, now + c.after);
    EXPECT_EQ(step.wait.count(), c.waitMs);
    EXPECT_EQ(step.log, c.log);
  }
  backoff.succeeded();
  EXPECT_EQ(backoff.failed(24, now + 61s).wait.count(), 50);
}

}  // namespace
}  // namespace ferrywise::nettransfer
