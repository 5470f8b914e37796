// What the program reads from the Windows machine it runs on: the process's variables and the system's answers.
#pragma once

#include "platform/environment.h"

namespace ferrywise::platform::win {

class WinEnvironment final : public Environment {
 public:
  // USERPROFILE when it holds an absolute path, otherwise the profile folder of the process's user.
  std::string userProfile() const override;
  std::string systemDrive() const override;
  // GetTempPathW's folder without its trailing backslash.
  std::string tempDirectory() const override;
  std::string workingDirectory() const override;
  // The DNS host name, or the NetBIOS name when the machine has none.
  std::string hostName() const override;
  int logicalProcessors() const override;
  // Unicast IPv4 addresses of interfaces that are up; loopback interfaces are left out.
  std::vector<std::string> ipv4Addresses() const override;
};

}  // namespace ferrywise::platform::win
