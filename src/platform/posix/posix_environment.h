// The environment of the POSIX stand-in: Windows-form variables when set, host values mapped otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/posix/drive_map.h"

namespace ferrywise::platform::posix {

using VariableReader = std::function<std::optional<std::string>(const char* name)>;

// Reads the process's own variables.
VariableReader processVariables();

class PosixEnvironment final : public Environment {
 public:
  PosixEnvironment(DriveMap drives, VariableReader variables);

  std::string userProfile() const override;
  std::string systemDrive() const override;
  std::string tempDirectory() const override;
  std::string workingDirectory() const override;
  std::string hostName() const override;
  int logicalProcessors() const override;
  std::vector<std::string> ipv4Addresses() const override;

 private:
  // The variable when it holds an absolute Windows path; otherwise the first host variable mapped
  // through the drive map; otherwise `fallbackHost` mapped.
  std::string windowsFolder(const char* windowsName, std::initializer_list<const char*> hostNames,
                            const char* fallbackHost) const;

  DriveMap drives_;
  VariableReader variables_;
};

}  // namespace ferrywise::platform::posix
