/*
 * Assembles the Windows implementations of the platform services into one Platform, handed out
 * through shared pointers. Nothing here can fail by returning an error, so the Result holds a
 * Platform.
 */
#include "platform/platform.h"
#include "platform/process_registry_tool.h"
#include "platform/win/win_environment.h"
#include "platform/win/win_file_store.h"
#include "platform/win/win_file_system.h"
#include "platform/win/win_process.h"
#include "platform/win/win_registry.h"

namespace ferrywise::platform {

Result<Platform> makeHostPlatform() {
  // Shared by the registry tool, the process service and the task list, so their child processes
  // start through the same object.
  auto launcher = std::make_shared<win::WinProcessLauncher>();
  Platform platform;
  platform.files = std::make_shared<win::WinFileSystem>();
  platform.store = std::make_shared<win::WinFileStore>();
  platform.environment = std::make_shared<win::WinEnvironment>();
  platform.registry = std::make_shared<win::WinRegistry>();
  platform.registryTool = std::make_shared<ProcessRegistryTool>(launcher);
  platform.processes = launcher;
  platform.taskList = std::make_shared<win::WinTaskList>(launcher);
  platform.documents = std::make_shared<win::ShellDocumentOpener>();
  return platform;
}

}  // namespace ferrywise::platform
