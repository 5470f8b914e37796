// What the program reads from the machine it runs on.
#pragma once

#include <string>
#include <vector>

namespace ferrywise::platform {

class Environment {
 public:
  virtual ~Environment() = default;

  // The current user's home folder (USERPROFILE); empty when it cannot be determined.
  virtual std::string userProfile() const = 0;
  // The system drive, such as "C:".
  virtual std::string systemDrive() const = 0;
  // The folder for temporary files.
  virtual std::string tempDirectory() const = 0;
  // The process's working folder in Windows form; empty when it has none there.
  virtual std::string workingDirectory() const = 0;
  virtual std::string hostName() const = 0;
  virtual int logicalProcessors() const = 0;
  // IPv4 addresses of the machine's interfaces, loopback excluded.
  virtual std::vector<std::string> ipv4Addresses() const = 0;
};

}  // namespace ferrywise::platform
