// A platform over temporary drives with a fixed environment.
#pragma once

#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_environment.h"
#include "support/temp_drive.h"

namespace ferrywise::testing {

// Environment variables read from a fixed table instead of the process.
inline platform::posix::VariableReader variablesFrom(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

inline platform::Platform platformOn(const TempDrive& drive, std::map<std::string, std::string> variables,
                                     char letter = 'C') {
  auto drives = platform::posix::DriveMap::parse(drive.mapping(letter));
  platform::Platform result;
  result.files = drive.fileSystem(letter);
  result.environment = std::make_shared<platform::posix::PosixEnvironment>(*drives, variablesFrom(std::move(variables)));
  return result;
}

}  // namespace ferrywise::testing
