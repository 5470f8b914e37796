// File dialogs drawn by the page: a request goes out as an event, the operation waits for the answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_context.h"
#include "shell/event_hub.h"

namespace ferrywise::shell {

inline constexpr const char* kDialogEvent = "shell-dialog";
// How long dialogs wait for a page to come back once none holds the event stream: a reload closes the old
// stream before the new page opens its own.
inline constexpr std::chrono::milliseconds kPageReloadGrace{3000};

class DialogBroker {
 public:
  explicit DialogBroker(EventHub& hub, std::chrono::milliseconds pageGrace = kPageReloadGrace);

  // Sends the dialog to the page and waits for its answer; empty text when cancelled, or when no page has held
  // the event stream for the grace period.
  Result<std::string> ask(std::string_view kind, const app::DialogRequest& request);
  // Delivers the page's answer; false when no dialog with that id waits.
  bool answer(std::string_view id, std::string path);
  // Answers every waiting dialog with empty text.
  void cancelAll();
  // Opens a page's event stream and queues on it every dialog still waiting, each exactly once.
  std::shared_ptr<EventStream> subscribe();

 private:
  struct Pending {
    std::string event;  // the dialog event's payload
    std::optional<std::string> answer;
  };

  EventHub& hub_;
  const std::chrono::milliseconds pageGrace_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::string, Pending, std::less<>> pending_;
  unsigned long nextId_ = 1;
};

}  // namespace ferrywise::shell
