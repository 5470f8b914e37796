// Starting programs on POSIX with posix_spawn: found on PATH when the name has no slash, arguments passed
// as they are, standard input from /dev/null.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace ferrywise::platform::posix {

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  // `terminateGrace`: how long terminate() waits after SIGTERM before it sends SIGKILL.
  explicit PosixProcessLauncher(std::chrono::milliseconds terminateGrace = std::chrono::seconds(5))
      : terminateGrace_(terminateGrace) {}

  Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) const override;
  // A child dropped while it still runs is reaped in the background once it ends; it is not stopped.
  Result<std::unique_ptr<ChildProcess>> start(const std::string& program,
                                              const std::vector<std::string>& arguments) const override;

 private:
  std::chrono::milliseconds terminateGrace_;
};

// The full path of an executable `name` in one of PATH's folders, or none.
std::optional<std::string> findProgramOnPath(const std::string& name);

}  // namespace ferrywise::platform::posix
