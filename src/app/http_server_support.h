// What the program's HTTP servers share: a task queue that cannot run dry and a clean background start.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace ferrywise::app {

// Gives every connection a thread of its own: calls may last minutes and event streams never end, so a
// fixed pool would run dry.
class ThreadPerTaskQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      std::thread([this, task] {
        task();
        finished();
      }).detach();
    } catch (const std::system_error&) {
      // Out of threads: serve this connection on the accepting thread rather than end the process.
      task();
      finished();
    }
  }

  // Waits for the running tasks; the server has stopped accepting by then.
  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void finished() {
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

// Serves a bound server on a new thread and returns once it runs, so that a stop() right after start-up
// cannot be missed by a listener that has not begun yet.
inline std::thread serveInBackground(httplib::Server& server) {
  std::thread thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return thread;
}

}  // namespace ferrywise::app
