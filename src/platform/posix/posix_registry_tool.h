// The registry console tool of the POSIX stand-in, run in-process, with reg.exe's arguments, exit status
// and output: "load" and "unload" of hives under HKEY_USERS, "export" of a key to a .reg file and
// "import" of a .reg file into the hives. Keys name hives as the registry reader maps them: HKCU is the
// profile's NTUSER.DAT, HKU\<name> a mounted hive, HKLM\SOFTWARE the system drive's SOFTWARE hive.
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

  // `load HKU\<name> <hive file>` and `unload HKU\<name>` (HKEY_USERS spelled out too, case-blind);
  // `export <key> <file> [/y]`: the key with all its subkeys as the registry editor writes them. Without
  // /y an existing file is not replaced: reg.exe would ask, and there is no one to answer.
  // `import <file>`: every key and value of the file, or, when any of it fails, nothing; each hive is
  // written aside and renamed into place. A missing HKCU hive is created.
  // Exit status 0 on success, 1 with an "ERROR: " line otherwise; never an error value.
  Result<ProcessOutcome> run(const std::vector<std::string>& arguments) const override;

  struct HiveLocation;

 private:
  ProcessOutcome load(const std::string& key, const std::string& file) const;
  ProcessOutcome unload(const std::string& key) const;
  ProcessOutcome exportKey(const std::string& key, const std::string& file, bool overwrite) const;
  ProcessOutcome importFile(const std::string& file) const;
  // Where a full key name (HKEY_CURRENT_USER\..., or an abbreviated root when `abbreviations`) lives.
  Result<HiveLocation> locate(std::string_view key, bool abbreviations) const;

  std::shared_ptr<const PosixFileSystem> files_;
  std::shared_ptr<const Environment> environment_;
  std::shared_ptr<const MountTable> mounts_;
};

}  // namespace ferrywise::platform::posix
