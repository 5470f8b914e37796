#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_file_system.h"

namespace ferrywise::platform {

Result<Platform> makeHostPlatform() {
  const char* text = std::getenv("FERRYWISE_DRIVES");
  auto drives = posix::DriveMap::parse(text ? text : "");
  if (!drives) return drives.error();
  Platform platform;
  platform.files = std::make_shared<posix::PosixFileSystem>(*drives);
  platform.environment = std::make_shared<posix::PosixEnvironment>(*drives, posix::processVariables());
  return platform;
}

}  // namespace ferrywise::platform
