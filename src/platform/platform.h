// The services of the machine, bundled for the code that needs them.
#pragma once

#include <memory>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace ferrywise::platform {

struct Platform {
  std::shared_ptr<const FileSystem> files;
  std::shared_ptr<const Environment> environment;
  std::shared_ptr<const Registry> registry;
  std::shared_ptr<const RegistryTool> registryTool;
  std::shared_ptr<const ProcessLauncher> processes;
};

// The platform of the machine this program was built for, configured from the process environment.
Result<Platform> makeHostPlatform();

}  // namespace ferrywise::platform
