// Starting worker threads where the system may refuse them: work then goes to fewer threads, and a caller
// left with none does it on its own thread.
#pragma once

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace ferrywise::platform {

// Workers for file work, which waits on the disk as much as on a processor: twice the processors when none
// is asked for, and never below four.
inline constexpr int kMinWorkers = 4;
inline int workerCount(int requested, int logicalProcessors) {
  return std::max(requested > 0 ? requested : 2 * logicalProcessors, kMinWorkers);
}

// Starts a thread running `body`, as std::thread's constructor does: throws std::system_error when the
// system gives no thread. Tests put a refusing one in its place.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Up to `count` threads running `body`; the first refusal ends the starting. An empty `start` is std::thread.
inline std::vector<std::thread> startThreads(size_t count, const std::function<void()>& body,
                                             const ThreadStarter& start = {}) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) threads.push_back(start ? start(body) : std::thread(body));
  } catch (const std::system_error&) {
  }
  return threads;
}

}  // namespace ferrywise::platform
