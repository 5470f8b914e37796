// Threads that run on their own (a connection's handler, a close that nobody waits for) and are still
// counted, so that whoever started them can wait for the last one before it goes: a thread that outlives
// its owner would otherwise touch freed state or end after the process's own end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ferrywise::platform {

class DetachedThreads {
 public:
  // Runs `body` on a thread of its own. Everything `body` holds is released before the thread counts as
  // ended. False when the system gives no thread; `body` has not run then.
  static bool start(const std::shared_ptr<DetachedThreads>& threads, std::function<void()> body) {
    threads->add();
    try {
      std::thread([threads, body = std::move(body)]() mutable {
        body();
        body = nullptr;
        threads->done();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      threads->done();
      return false;
    }
  }

  // True once no thread runs; false when `limit` passed first.
  bool waitForNone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  void add() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace ferrywise::platform
