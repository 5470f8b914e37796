// Starting programs with CreateProcessW: one command line built so the child's runtime splits it back into
// the same arguments, no console window, standard input from NUL.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace ferrywise::platform::win {

class WinProcessLauncher final : public ProcessLauncher {
 public:
  // The output is decoded to UTF-8: kept when it already is UTF-8, otherwise read in the console's code page
  // (the OEM one), which console tools write in when their output is not a console.
  Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) const override;
  Result<std::unique_ptr<ChildProcess>> start(const std::string& program,
                                              const std::vector<std::string>& arguments) const override;
};

// "tasklist.exe" with the arguments, through the launcher.
class WinTaskList final : public ConsoleTool {
 public:
  explicit WinTaskList(std::shared_ptr<const ProcessLauncher> launcher) : launcher_(std::move(launcher)) {}
  Result<ProcessOutcome> run(const std::vector<std::string>& arguments) const override;

 private:
  std::shared_ptr<const ProcessLauncher> launcher_;
};

// Opens a file with the program associated with its type, through the shell's "open" verb.
class ShellDocumentOpener final : public DocumentOpener {
 public:
  Status open(const std::string& path) const override;
};

// A program named without a folder, looked up in the system folder and then in PATH's folders (".exe"
// added when the name has no extension). The current folder is not searched: a tool of the system must not
// be taken from wherever the process happens to stand. A name with a folder is returned as it is.
Result<std::string> findProgram(const std::string& program);

// Console output as UTF-8: UTF-16LE when it starts with the byte-order mark, UTF-8 when it is well-formed,
// otherwise text in code page `codePage`.
std::string decodeConsoleOutput(std::string_view bytes, unsigned codePage);

}  // namespace ferrywise::platform::win
