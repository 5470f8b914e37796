// The registry of the POSIX stand-in, read from hive files with libhivex: HKLM\SOFTWARE is the system
// drive's Windows\System32\config\SOFTWARE, HKCU the profile's NTUSER.DAT, HKU\<name> the hive mounted
// under that name. Read-only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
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

  // A key holds its hive file open until destroyed, so it sees the file as it was then. Keys opened while
  // another key of the same unchanged file is alive share its handle: libhivex reads the whole file on
  // open, which a scan would otherwise pay once per uninstall entry.
  Result<std::unique_ptr<RegistryKey>> openKey(RegistryHive hive, std::string_view path) const override;

  struct OpenHive;

 private:
  Result<std::shared_ptr<OpenHive>> openHive(const std::string& hostFile, const std::string& shownFile) const;

  std::shared_ptr<const PosixFileSystem> files_;
  std::shared_ptr<const Environment> environment_;
  std::shared_ptr<const MountTable> mounts_;
  mutable std::mutex openMutex_;
  mutable std::map<std::string, std::weak_ptr<OpenHive>> open_;  // by host path
};

// Registry string data (UTF-16LE) as UTF-8. Trailing NULs are dropped and NULs inside are kept, as the
// Windows API returns the whole data; an unpaired surrogate becomes U+FFFD and an odd last byte is dropped.
std::string decodeRegistryString(std::string_view utf16le);

}  // namespace ferrywise::platform::posix
