#include "platform/process_registry_tool.h"

namespace ferrywise::platform {

Result<ProcessOutcome> ProcessRegistryTool::run(const std::vector<std::string>& arguments) const {
  return launcher_->run("reg.exe", arguments);
}

}  // namespace ferrywise::platform
