// Forwards a LAN server's log lines to the page as "log" events tagged "[LAN] ". The server's connection
// threads may outlast the App that started it; once the App is gone the lines are dropped.
#pragma once

#include <mutex>
#include <string>

#include "app/shell_context.h"
#include "app/summary_report.h"

namespace ferrywise::app {

class LanLogRelay {
 public:
  void attach(ShellContext* ctx) {
    std::lock_guard guard(lock_);
    ctx_ = ctx;
  }
  void send(const std::string& line) {
    std::lock_guard guard(lock_);
    if (ctx_) ctx_->sendEvent("log", "[LAN] " + escapeHtml(line));
  }

 private:
  std::mutex lock_;
  ShellContext* ctx_ = nullptr;
};

}  // namespace ferrywise::app
