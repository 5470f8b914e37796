// The server's scan status and the clients waiting for it to become ready. One lock covers both, so a client
// that finds the status not ready is on the list before any change of status can be announced.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nettransfer/records.h"

namespace ferrywise::nettransfer {

template <class Connection>
class ScanState {
 public:
  using Waiters = std::vector<std::shared_ptr<Connection>>;

  std::string status() const {
    std::lock_guard guard(lock_);
    return status_;
  }

  // The status; when it is not ready, `connection` waits for its change from now on.
  std::string checkOrWait(const std::shared_ptr<Connection>& connection) {
    std::lock_guard guard(lock_);
    if (status_ != kScanReady) {
      bool known = false;
      for (const auto& waiting : waiting_) known = known || waiting.lock() == connection;
      if (!known) waiting_.push_back(connection);
    }
    return status_;
  }

  // Stores the status and returns every client still open that waits: each change goes to all of them.
  Waiters set(std::string status) {
    std::lock_guard guard(lock_);
    status_ = std::move(status);
    Waiters open;
    std::erase_if(waiting_, [&](const std::weak_ptr<Connection>& waiting) {
      auto connection = waiting.lock();
      if (!connection) return true;
      open.push_back(std::move(connection));
      return false;
    });
    return open;
  }

 private:
  mutable std::mutex lock_;
  std::string status_ = kScanIdle;
  std::vector<std::weak_ptr<Connection>> waiting_;
};

}  // namespace ferrywise::nettransfer
