// Named events from the backend to every open event stream of the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ferrywise::shell {

struct Event {
  std::string name;
  std::string data;  // the payload as JSON text
};

// Events that only report the latest state: an unsent one is replaced by a newer one.
inline bool isCoalescedEvent(const std::string& name) { return name == "progress"; }

// One stream's queue of events not yet written.
class EventStream {
 public:
  void push(Event event);
  // Waits up to `timeout` for events and takes all that are queued; empty on timeout or once closed.
  std::vector<Event> take(std::chrono::milliseconds timeout);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

class EventHub {
 public:
  EventHub();

  std::shared_ptr<EventStream> subscribe();
  void unsubscribe(const std::shared_ptr<EventStream>& stream);
  // Queues the event on every stream; never blocks on a reader.
  void publish(const std::string& name, const std::string& data);
  size_t streamCount() const;
  // True when no stream has been open for at least `period` (counted from the hub's creation at first).
  bool noStreamFor(std::chrono::milliseconds period) const;
  void closeAll();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::chrono::steady_clock::time_point noStreamSince_;
};

// "event: <name>\ndata: <data>\n\n"
std::string formatServerSentEvent(const Event& event);

}  // namespace ferrywise::shell
