// A task queue for the HTTP servers that gives every connection a thread of its own: calls may last
// minutes and event streams never end, so a fixed pool would run dry.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ferrywise::app {

class ThreadPerTaskQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    std::thread([this, task = std::move(task)] {
      task();
      std::lock_guard lock(mutex_);
      --running_;
      idle_.notify_all();
    }).detach();
  }

  // Waits for the running tasks; the server has stopped accepting by then.
  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace ferrywise::app
