// The lines a LAN server logs, collected for a test from whatever thread logs them.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ferrywise::nettransfer::testing {

// Outlives the server's threads, which may log after a test's fixture is gone.
class LogLines {
 public:
  void add(const std::string& line) {
    std::lock_guard guard(lock_);
    lines_.push_back(line);
  }
  std::vector<std::string> all() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  size_t count(std::string_view part) const {
    auto lines = all();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  // Log lines from other threads come a moment after the frames they go with.
  bool waitFor(std::string_view part, size_t times = 1) const {
    for (int i = 0; i < 500 && count(part) < times; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count(part) >= times;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace ferrywise::nettransfer::testing
