/*
 * Builds the platform services for a POSIX host from the drive map given in the environment. The
 * map comes first; one file system and one environment object are made from it and handed by
 * shared pointer to the services that take them. The registry and the registry tool also get the
 * same mount table, so both work on one set of mounted hives.
 */
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/hivex_registry.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_registry_tool.h"
#include "platform/posix/posix_system_tools.h"

namespace ferrywise::platform {

Result<Platform> makeHostPlatform() {
  const char* text = std::getenv("FERRYWISE_DRIVES");
  // An unset variable is parsed as empty text. A map that does not parse ends the build here,
  // before any service exists.
  auto drives = posix::DriveMap::parse(text ? text : "");
  if (!drives) return drives.error();
  auto files = std::make_shared<posix::PosixFileSystem>(*drives);
  auto environment = std::make_shared<posix::PosixEnvironment>(*drives, posix::processVariables());

  // A temporary folder off the mapped drives still needs a home for the mounts.
  auto temp = posix::hostTempFolder(*files, environment->tempDirectory());
  if (!temp) {
    const char* host = std::getenv("TMPDIR");
    // TMPDIR counts only when it is absolute; an unset, empty or relative value gives /tmp.
    temp = host && host[0] == '/' ? host : "/tmp";
  }
  auto mounts = std::make_shared<posix::MountTable>(posix::MountTable::folderIn(*temp));

  Platform platform;
  platform.files = files;
  platform.store = std::make_shared<posix::PosixFileStore>(files);
  platform.environment = environment;
  platform.registry = std::make_shared<posix::HivexRegistry>(files, environment, mounts);
  platform.registryTool = std::make_shared<posix::PosixRegistryTool>(files, environment, mounts);
  platform.processes = std::make_shared<posix::PosixProcessLauncher>();
  platform.taskList = std::make_shared<posix::PosixTaskList>();
  platform.documents = std::make_shared<posix::XdgDocumentOpener>(files, platform.processes);
  return platform;
}

}  // namespace ferrywise::platform
