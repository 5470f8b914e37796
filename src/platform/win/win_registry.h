// The registry read through the wide Win32 API. HKLM is read in its 64-bit view whatever this build's
// bitness, so a scan sees the keys the installed programs wrote.
#pragma once

#include "platform/registry.h"

namespace ferrywise::platform::win {

class WinRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> openKey(RegistryHive hive, std::string_view path) const override;
};

// REG_SZ data as UTF-8: trailing NULs dropped, NULs inside kept (the data is returned whole), an unpaired
// surrogate made U+FFFD.
std::string decodeRegistryText(std::wstring_view data);

}  // namespace ferrywise::platform::win
