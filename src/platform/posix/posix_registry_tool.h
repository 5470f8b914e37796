// The registry console tool of the POSIX stand-in, run in-process: "load" and "unload" of hives under
// HKEY_USERS with reg.exe's arguments, exit status and output.
#pragma once

#include <memory>

#include "platform/environment.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/posix_file_system.h"
#include "platform/registry.h"

namespace ferrywise::platform::posix {

class PosixRegistryTool final : public RegistryTool {
 public:
  PosixRegistryTool(std::shared_ptr<const PosixFileSystem> files, std::shared_ptr<const Environment> environment,
                    std::shared_ptr<const MountTable> mounts);

  // `load HKU\<name> <hive file>` and `unload HKU\<name>` (HKEY_USERS spelled out too, case-blind). Exit
  // status 0 on success, 1 with an "ERROR: " line otherwise; never an error value.
  Result<ProcessOutcome> run(const std::vector<std::string>& arguments) const override;

 private:
  ProcessOutcome load(const std::string& key, const std::string& file) const;
  ProcessOutcome unload(const std::string& key) const;

  std::shared_ptr<const PosixFileSystem> files_;
  std::shared_ptr<const Environment> environment_;
  std::shared_ptr<const MountTable> mounts_;
};

}  // namespace ferrywise::platform::posix
