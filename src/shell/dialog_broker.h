// File dialogs drawn by the page: a request goes out as an event, the operation waits for the answer.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_context.h"
#include "shell/event_hub.h"

namespace ferrywise::shell {

inline constexpr const char* kDialogEvent = "shell-dialog";

class DialogBroker {
 public:
  explicit DialogBroker(EventHub& hub);

  // Sends the dialog to the page and waits for its answer; empty text when cancelled or when no page
  // holds the event stream.
  Result<std::string> ask(std::string_view kind, const app::DialogRequest& request);
  // Delivers the page's answer; false when no dialog with that id waits.
  bool answer(std::string_view id, std::string path);
  // Answers every waiting dialog with empty text.
  void cancelAll();

 private:
  struct Pending {
    std::optional<std::string> answer;
  };

  EventHub& hub_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::string, Pending, std::less<>> pending_;
  unsigned long nextId_ = 1;
};

}  // namespace ferrywise::shell
