// The process lister and the document opener of the POSIX stand-in.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/posix_file_system.h"
#include "platform/process.h"

namespace ferrywise::platform::posix {

// "tasklist /FO CSV": the header line and one row per process, its name from /proc with ".exe" appended.
class PosixTaskList final : public ConsoleTool {
 public:
  explicit PosixTaskList(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
  Result<ProcessOutcome> run(const std::vector<std::string>& arguments) const override;

 private:
  std::string procRoot_;
};

// Opens a file with xdg-open, the path passed as one argument, without waiting.
class XdgDocumentOpener final : public DocumentOpener {
 public:
  XdgDocumentOpener(std::shared_ptr<const PosixFileSystem> files, std::shared_ptr<const ProcessLauncher> launcher,
                    std::string program = "xdg-open")
      : files_(std::move(files)), launcher_(std::move(launcher)), program_(std::move(program)) {}
  Status open(const std::string& path) const override;

 private:
  std::shared_ptr<const PosixFileSystem> files_;
  std::shared_ptr<const ProcessLauncher> launcher_;
  std::string program_;
};

// One CSV field as tasklist writes it: in double quotes, an inner quote doubled.
std::string csvField(std::string_view text);

}  // namespace ferrywise::platform::posix
