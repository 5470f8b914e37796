/*
 * Lets a blocking caller get a file path from a web page. ask() stores a pending entry, publishes
 * it as an event and sleeps until answer() or cancelAll() fills the entry in, or until no page has
 * been connected for the grace time. An empty string means that no path was chosen. The mutex
 * guards the pending entries and their answers.
 */
#include "shell/dialog_broker.h"

#include "platform/json.h"

namespace ferrywise::shell {
namespace {

// How often a waiting dialog looks whether a page is still there.
constexpr std::chrono::milliseconds kPageCheck{100};

}  // namespace

DialogBroker::DialogBroker(EventHub& hub, std::chrono::milliseconds pageGrace) : hub_(hub), pageGrace_(pageGrace) {}

Result<std::string> DialogBroker::ask(std::string_view kind, const app::DialogRequest& request) {
  if (hub_.noStreamFor(pageGrace_)) return std::string();

  Json filters = Json::array();
  for (const auto& filter : request.filters) {
    filters.push_back({{"displayName", filter.displayName}, {"pattern", filter.pattern}});
  }
  std::unique_lock lock(mutex_);
  std::string id = "dialog-" + std::to_string(nextId_++);
  Json payload = {{"id", id},
                  {"kind", kind},
                  {"title", request.title},
                  {"defaultDirectory", request.defaultDirectory},
                  {"defaultFilename", request.defaultFilename},
                  {"filters", filters}};
  // The reference stays valid while other dialogs come and go, since node-based maps do not move
  // their elements.
  auto& pending = pending_.emplace(id, Pending{toJsonText(payload), std::nullopt}).first->second;
  // Published under the lock, so a page subscribing now gets it either here or from subscribe(), not twice.
  hub_.publish(kDialogEvent, pending.event);

  // Waiting releases the lock, which lets answer() in; the predicate ignores wake-ups meant for
  // other dialogs.
  while (!answered_.wait_for(lock, kPageCheck, [&] { return pending.answer.has_value(); })) {
    if (hub_.noStreamFor(pageGrace_)) pending.answer = std::string();
  }
  auto node = pending_.extract(id);
  return std::move(*node.mapped().answer);
}

bool DialogBroker::answer(std::string_view id, std::string path) {
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    // The first answer wins; a late or repeated one gets false.
    if (it == pending_.end() || it->second.answer) return false;
    it->second.answer = std::move(path);
  }
  // All waiters share one condition variable, so waking just one could miss the right dialog.
  answered_.notify_all();
  return true;
}

void DialogBroker::cancelAll() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, pending] : pending_) {
      if (!pending.answer) pending.answer = std::string();
    }
  }
  answered_.notify_all();
}

std::shared_ptr<EventStream> DialogBroker::subscribe() {
  std::lock_guard lock(mutex_);
  auto stream = hub_.subscribe();
  for (const auto& [id, pending] : pending_) {
    // Replays open dialogs, so a reloaded page can still answer them.
    if (!pending.answer) stream->push(Event{kDialogEvent, pending.event});
  }
  return stream;
}

}  // namespace ferrywise::shell
