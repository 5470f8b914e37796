// Starting other programs: directly, each argument passed separately, no command interpreter, no window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrywise::platform {

struct ProcessOutcome {
  int exitStatus = -1;  // the child's exit status; -1 when it ended by a signal
  std::string output;   // standard output and standard error together
};

// A child started without waiting for it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // True once the child has ended; never blocks.
  virtual bool finished() = 0;
  // Asks the child to end and waits for it.
  virtual void terminate() = 0;
};

// A console tool of the system run with arguments: its exit status and output, as if it had been started.
// An error only when it cannot be run at all.
class ConsoleTool {
 public:
  virtual ~ConsoleTool() = default;
  virtual Result<ProcessOutcome> run(const std::vector<std::string>& arguments) const = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Runs `program` to its end with its output captured; an error when it cannot be started.
  virtual Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) const = 0;
  // Starts `program` and returns at once; its output is discarded.
  virtual Result<std::unique_ptr<ChildProcess>> start(const std::string& program,
                                                      const std::vector<std::string>& arguments) const = 0;
};

class DocumentOpener {
 public:
  virtual ~DocumentOpener() = default;
  // Starts the associated program without waiting for it; an error when the file or a handler is missing.
  virtual Status open(const std::string& path) const = 0;
};

}  // namespace ferrywise::platform
