// The registry console tool as the system has it: reg.exe, started directly.
#pragma once

#include <memory>

#include "platform/process.h"
#include "platform/registry.h"

namespace ferrywise::platform {

class ProcessRegistryTool final : public RegistryTool {
 public:
  explicit ProcessRegistryTool(std::shared_ptr<const ProcessLauncher> launcher) : launcher_(std::move(launcher)) {}

  Result<ProcessOutcome> run(const std::vector<std::string>& arguments) const override;

 private:
  std::shared_ptr<const ProcessLauncher> launcher_;
};

}  // namespace ferrywise::platform
