// What the accept loop does after a failed accept: wait longer each time, so that a lack of descriptors does not
// spin a core, and log each kind of failure at most once a minute.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>

namespace ferrywise::nettransfer {

class AcceptBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{50};
  static constexpr std::chrono::milliseconds kLongestWait{1000};
  static constexpr std::chrono::minutes kLogEvery{1};

  struct Step {
    std::chrono::milliseconds wait;
    bool log;
  };

  // After a failure of `kind` (the system's error number) at `now`.
  Step failed(int kind, Clock::time_point now) {
    wait_ = wait_.count() == 0 ? kFirstWait : std::min(wait_ * 2, kLongestWait);
    auto last = lastLogged_.find(kind);
    bool log = last == lastLogged_.end() || now - last->second >= kLogEvery;
    if (log) lastLogged_[kind] = now;
    return {wait_, log};
  }
  // After an accept that worked: the next failure waits the shortest time again.
  void succeeded() { wait_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds wait_{0};
  std::map<int, Clock::time_point> lastLogged_;
};

}  // namespace ferrywise::nettransfer
