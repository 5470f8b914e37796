// The services of the machine, bundled for the code that needs them.
#pragma once

#include <memory>

#include "platform/environment.h"
#include "platform/file_store.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace ferrywise::platform {

struct Platform {
  std::shared_ptr<const FileSystem> files;
  std::shared_ptr<const FileStore> store;  // file contents: reading, writing, copying
  std::shared_ptr<const Environment> environment;
  std::shared_ptr<const Registry> registry;
  std::shared_ptr<const RegistryTool> registryTool;
  std::shared_ptr<const ProcessLauncher> processes;
  // The process lister: "/FO CSV" lists the running programs' image names as tasklist does.
  std::shared_ptr<const ConsoleTool> taskList;
  // Opens a file with the program the system associates with its type.
  std::shared_ptr<const DocumentOpener> documents;
};

// The platform of the machine this program was built for, configured from the process environment.
Result<Platform> makeHostPlatform();

}  // namespace ferrywise::platform
