// A shell stand-in for driving App without HTTP: records events and answers dialogs from a script.
#pragma once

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

  void sendEvent(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), payload.dump());
  }
  Result<std::string> openFileDialog(const app::DialogRequest& r) override { return record("open-file", r); }
  Result<std::string> saveFileDialog(const app::DialogRequest& r) override { return record("save-file", r); }
  Result<std::string> openFolderDialog(const app::DialogRequest& r) override { return record("open-folder", r); }
  std::string pageOrigin() const override { return "http://127.0.0.1:4242"; }
  std::string sessionToken() const override { return "test-token"; }

  std::vector<DialogCall> dialogs;
  std::vector<std::pair<std::string, std::string>> events;

 private:
  Result<std::string> record(const char* kind, const app::DialogRequest& request) {
    std::lock_guard lock(mutex_);
    dialogs.push_back({kind, request});
    if (fail) return Error("диалог не открылся");
    return answer;
  }
  std::mutex mutex_;
};

}  // namespace ferrywise::testing
