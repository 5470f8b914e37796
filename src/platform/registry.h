// The Windows registry as the scanner reads it, and the registry console tool that mounts hives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace ferrywise::platform {

enum class RegistryHive { LocalMachine, CurrentUser, Users };

// A key opened for reading; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The names of the key's direct subkeys.
  virtual Result<std::vector<std::string>> subkeyNames() const = 0;
  // A string value (REG_SZ or REG_EXPAND_SZ, unexpanded); the empty name reads the key's default value.
  // A value that is missing or of another type is an error.
  virtual Result<std::string> readString(std::string_view name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `path` (elements separated by "\", matched without regard to case) below the hive's root; under
  // Users the first element is the name a hive is mounted under. An error when the hive or key is absent
  // or cannot be read.
  virtual Result<std::unique_ptr<RegistryKey>> openKey(RegistryHive hive, std::string_view path) const = 0;
};

// The registry console tool: "load", "unload", "export", "import" with reg.exe's arguments, exit status and
// output.
class RegistryTool : public ConsoleTool {};

}  // namespace ferrywise::platform
