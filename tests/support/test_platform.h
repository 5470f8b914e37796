// A platform over temporary drives with a fixed environment.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/hivex_registry.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_registry_tool.h"
#include "platform/posix/posix_system_tools.h"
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

// A mount table in a folder of its own, removed with the last platform that uses it.
class ScratchMountTable final : public platform::posix::MountTable {
 public:
  ScratchMountTable() : MountTable(makeFolder()) {}
  ~ScratchMountTable() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder()).parent_path(), ignored);
  }

 private:
  static std::string makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ferrywise-mounts-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return platform::posix::MountTable::folderIn(pattern);
  }
};

// The registry reads the drives' hives; hives are mounted in the mount table of the environment's
// temporary folder when that lies on a drive (so platforms on one drive share it, as on one machine),
// otherwise in a table private to this platform.
inline platform::Platform platformOn(const std::vector<std::pair<char, const TempDrive*>>& mapped,
                                     std::map<std::string, std::string> variables) {
  std::string mapping;
  for (const auto& [letter, drive] : mapped) {
    if (!mapping.empty()) mapping += ';';
    mapping += drive->mapping(letter);
  }
  auto drives = platform::posix::DriveMap::parse(mapping);
  if (!drives) throw std::runtime_error(drives.error().message());
  auto files = std::make_shared<platform::posix::PosixFileSystem>(*drives);
  auto environment =
      std::make_shared<platform::posix::PosixEnvironment>(*drives, variablesFrom(std::move(variables)));
  std::shared_ptr<const platform::posix::MountTable> mounts;
  if (auto temp = platform::posix::hostTempFolder(*files, environment->tempDirectory())) {
    mounts = std::make_shared<platform::posix::MountTable>(platform::posix::MountTable::folderIn(*temp));
  } else {
    mounts = std::make_shared<ScratchMountTable>();
  }
  platform::Platform result;
  result.files = files;
  result.store = std::make_shared<platform::posix::PosixFileStore>(files);
  result.environment = environment;
  result.registry = std::make_shared<platform::posix::HivexRegistry>(files, environment, mounts);
  result.registryTool = std::make_shared<platform::posix::PosixRegistryTool>(files, environment, mounts);
  result.processes = std::make_shared<platform::posix::PosixProcessLauncher>();
  result.taskList = std::make_shared<platform::posix::PosixTaskList>();
  result.documents = std::make_shared<platform::posix::XdgDocumentOpener>(files, result.processes);
  return result;
}

inline platform::Platform platformOn(const TempDrive& drive, std::map<std::string, std::string> variables,
                                     char letter = 'C') {
  return platformOn({{letter, &drive}}, std::move(variables));
}

}  // namespace ferrywise::testing
