// A shell stand-in for driving App without HTTP: records events and answers dialogs from a script.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell_context.h"

namespace ferrywise::testing {

class FakeShell final : public app::ShellContext {
 public:
  struct DialogCall {
    std::string kind;
    app::DialogRequest request;
  };

  // What the next dialogs answer: a path, or an error when `fail` is set.
  std::string answer;
  bool fail = false;

  // Called after each event is recorded, on the sending thread, so a test can act on one (cancel, call again).
  std::function<void(const std::string& name, const nlohmann::ordered_json& payload)> onEvent;

  void sendEvent(std::string_view name, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events.emplace_back(std::string(name), payload.dump());
    }
    if (onEvent) onEvent(std::string(name), payload);
  }

  // The "log" lines, in the order sent.
  std::vector<std::string> logs() const { return texts("log"); }
  // The `file` of each "progress" event, in the order sent.
  std::vector<std::string> progress() const { return texts("progress"); }
  Result<std::string> openFileDialog(const app::DialogRequest& r) override { return record("open-file", r); }
  Result<std::string> saveFileDialog(const app::DialogRequest& r) override { return record("save-file", r); }
  Result<std::string> openFolderDialog(const app::DialogRequest& r) override { return record("open-folder", r); }
  std::string pageOrigin() const override { return "http://127.0.0.1:4242"; }
  std::string sessionToken() const override { return "test-token"; }

  std::vector<DialogCall> dialogs;
  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::vector<std::string> texts(const std::string& wanted) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) {
      if (name != wanted) continue;
      auto json = nlohmann::ordered_json::parse(payload);
      out.push_back(json.is_object() ? json.at("file").get<std::string>() : json.get<std::string>());
    }
    return out;
  }

  Result<std::string> record(const char* kind, const app::DialogRequest& request) {
    std::lock_guard lock(mutex_);
    dialogs.push_back({kind, request});
    if (fail) return Error("диалог не открылся");
    return answer;
  }
  mutable std::mutex mutex_;
};

}  // namespace ferrywise::testing
