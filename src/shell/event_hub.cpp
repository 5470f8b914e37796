/*
 * Fans named events out to one queue per stream and turns them into server-sent event text.
 * publish() pushes a copy onto each registered stream, and a reader drains its own stream with
 * take(). The hub's lock guards the stream list and each stream's lock guards its queue; no method
 * holds both at once. Closing a stream, through unsubscribe() or closeAll(), drops what was still
 * queued.
 */
#include "shell/event_hub.h"

#include <algorithm>

namespace ferrywise::shell {

void EventStream::push(Event event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // The newer event goes to the back instead of taking the old place: with progress 1 and done
    // queued, pushing progress 2 leaves done, progress 2.
    if (isCoalescedEvent(event.name)) {
      auto stale = std::find_if(queue_.begin(), queue_.end(), [&](const Event& e) { return e.name == event.name; });
      if (stale != queue_.end()) queue_.erase(stale);
    }
    queue_.push_back(std::move(event));
  }
  ready_.notify_one();
}

std::vector<Event> EventStream::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
  std::vector<Event> events;
  if (closed_) return events;
  events.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return events;
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  ready_.notify_all();
}

bool EventStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

EventHub::EventHub() : noStreamSince_(std::chrono::steady_clock::now()) {}

std::shared_ptr<EventStream> EventHub::subscribe() {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventHub::unsubscribe(const std::shared_ptr<EventStream>& stream) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(streams_.begin(), streams_.end(), stream);
    if (it == streams_.end()) return;
    streams_.erase(it);
    // The clock behind noStreamFor() restarts only when the last stream leaves. closeAll() keeps
    // its streams listed, so they count as open until each is unsubscribed.
    if (streams_.empty()) noStreamSince_ = std::chrono::steady_clock::now();
  }
  stream->close();
}

void EventHub::publish(const std::string& name, const std::string& data) {
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    std::lock_guard lock(mutex_);
    // The copied pointers keep a stream alive if it is unsubscribed meanwhile; once closed, it
    // ignores the push.
    targets = streams_;
  }
  for (const auto& stream : targets) stream->push(Event{name, data});
}

size_t EventHub::streamCount() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void EventHub::closeAll() {
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = streams_;
  }
  for (const auto& stream : streams) stream->close();
}

bool EventHub::noStreamFor(std::chrono::milliseconds period) const {
  std::lock_guard lock(mutex_);
  return streams_.empty() && std::chrono::steady_clock::now() - noStreamSince_ >= period;
}

std::string formatServerSentEvent(const Event& event) {
  std::string text = "event: " + event.name + "\n";
  // JSON text has no raw line breaks, but a data line must never be split by one.
  size_t start = 0;
  // "a\nb" becomes two data lines; an empty payload still gets one, with nothing after the colon
  // and space.
  for (;;) {
    size_t end = event.data.find('\n', start);
    text += "data: ";
    text += event.data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    text += "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  text += "\n";
  return text;
}

}  // namespace ferrywise::shell
