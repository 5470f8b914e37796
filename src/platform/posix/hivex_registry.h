// The registry of the POSIX stand-in, read from hive files with libhivex: HKLM\SOFTWARE is the system
// drive's Windows\System32\config\SOFTWARE, HKCU the profile's NTUSER.DAT, HKU\<name> the hive mounted
// under that name. Read-only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/posix_file_system.h"
#include "platform/registry.h"

namespace ferrywise::platform::posix {

class HivexRegistry final : public Registry {
 public:
  HivexRegistry(std::shared_ptr<const PosixFileSystem> files, std::shared_ptr<const Environment> environment,
                std::shared_ptr<const MountTable> mounts);

  // Each key opens its hive file anew and holds it until destroyed, so it sees the file as it was then.
  Result<std::unique_ptr<RegistryKey>> openKey(RegistryHive hive, std::string_view path) const override;

 private:
  std::shared_ptr<const PosixFileSystem> files_;
  std::shared_ptr<const Environment> environment_;
  std::shared_ptr<const MountTable> mounts_;
};

// Registry string data (UTF-16LE) as UTF-8. Trailing NULs are dropped and NULs inside are kept, as the
// Windows API returns the whole data; an unpaired surrogate becomes U+FFFD and an odd last byte is dropped.
std::string decodeRegistryString(std::string_view utf16le);

}  // namespace ferrywise::platform::posix
