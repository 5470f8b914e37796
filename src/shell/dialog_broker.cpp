#include "shell/dialog_broker.h"

#include "scanner/model.h"

namespace ferrywise::shell {

DialogBroker::DialogBroker(EventHub& hub) : hub_(hub) {}

Result<std::string> DialogBroker::ask(std::string_view kind, const app::DialogRequest& request) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    id = "dialog-" + std::to_string(nextId_++);
    pending_.emplace(id, Pending{});
  }
  // Registered before the check, so a page leaving right now still cancels this dialog.
  if (hub_.streamCount() == 0) answer(id, "");

  scanner::Json filters = scanner::Json::array();
  for (const auto& filter : request.filters) {
    filters.push_back({{"displayName", filter.displayName}, {"pattern", filter.pattern}});
  }
  scanner::Json payload = {{"id", id},
                           {"kind", kind},
                           {"title", request.title},
                           {"defaultDirectory", request.defaultDirectory},
                           {"defaultFilename", request.defaultFilename},
                           {"filters", filters}};
  hub_.publish(kDialogEvent, scanner::toJsonText(payload));

  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return pending_.find(id)->second.answer.has_value(); });
  auto node = pending_.extract(id);
  return std::move(*node.mapped().answer);
}

bool DialogBroker::answer(std::string_view id, std::string path) {
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.answer) return false;
    it->second.answer = std::move(path);
  }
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

}  // namespace ferrywise::shell
