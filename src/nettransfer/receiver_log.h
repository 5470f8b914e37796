// The sending PC's log of one admitted receiver: that it connected, what it fetched (rows and bytes, at most a
// line a second however fast the rows go) and how it left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ferrywise::nettransfer {

class ReceiverLog {
 public:
  using Line = std::function<void(const std::string&)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  enum class Ending {
    Left,           // the receiver closed the connection
    ServerStopped,  // the server closed it on its stop or restart
    Broken,         // it failed or the receiver broke the exchange
  };

  // Logs that `clientName` (as the receiver names itself) from `address` connected.
  ReceiverLog(Line line, std::string_view clientName, std::string_view address, Now now = std::chrono::steady_clock::now);

  // A row asked for, its bytes as they go out, and its whole end: the count line is logged when a second has
  // passed since the last line.
  void asked(std::string_view relPath);
  void sent(int64_t bytes);
  void sentWhole();
  // The row's answer is complete, whole or refused.
  void answered() { current_.clear(); }
  bool inRow() const { return !current_.empty(); }
  // Logs how the receiver left; `why` says what broke a Broken connection.
  void left(Ending ending, std::string_view why = {});

 private:
  std::string counts() const;
  void progress();

  Line line_;
  Now now_;
  std::string who_;
  std::string current_;  // the row being sent, until its answer is complete
  int64_t rows_ = 0;
  int64_t bytes_ = 0;
  int64_t loggedBytes_ = -1;
  int64_t loggedRows_ = -1;
  std::chrono::steady_clock::time_point lastLine_;
};

}  // namespace ferrywise::nettransfer
