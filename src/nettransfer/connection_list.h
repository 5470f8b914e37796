// The server's connections: those that have not proven the PIN yet are capped, so a flood of them cannot use
// up threads and descriptors; those it admitted are remembered, so that stopping the server ends them too.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrywise::nettransfer {

inline constexpr size_t kMaxUnadmittedConnections = 64;

template <class Connection>
class ConnectionList {
 public:
  explicit ConnectionList(size_t maxUnadmitted = kMaxUnadmittedConnections) : maxUnadmitted_(maxUnadmitted) {}

  // One place among the connections not yet admitted, held until it is let go.
  class Place {
   public:
    explicit Place(ConnectionList* list) : list_(list) {}
    Place(Place&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place() { release(); }
    void release() {
      if (list_) list_->leave();
      list_ = nullptr;
    }

   private:
    ConnectionList* list_;
  };

  // A place for a new connection; none when the cap is reached or the list is closed.
  std::unique_ptr<Place> enter() {
    std::lock_guard guard(lock_);
    if (closed_ || unadmitted_ >= maxUnadmitted_) return nullptr;
    ++unadmitted_;
    return std::make_unique<Place>(this);
  }

  // Remembers an admitted connection; false once the list is closed, when the caller ends it.
  bool admit(const std::shared_ptr<Connection>& connection) {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    std::erase_if(admitted_, [](const std::weak_ptr<Connection>& known) { return known.expired(); });
    admitted_.push_back(connection);
    return true;
  }

  // Closes every admitted connection still open; from now on nothing enters or is admitted.
  void closeAll() {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      for (const auto& known : admitted_) {
        if (auto connection = known.lock()) open.push_back(std::move(connection));
      }
      admitted_.clear();
    }
    for (const auto& connection : open) connection->close();
  }

 private:
  void leave() {
    std::lock_guard guard(lock_);
    --unadmitted_;
  }

  std::mutex lock_;
  size_t maxUnadmitted_;
  size_t unadmitted_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<Connection>> admitted_;
};

}  // namespace ferrywise::nettransfer
