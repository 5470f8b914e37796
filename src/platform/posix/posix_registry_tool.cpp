#include "platform/posix/posix_registry_tool.h"

#include <hivex.h>

#include <cerrno>
#include <optional>

#include "platform/unicode_case.h"
#include "platform/win_path.h"

namespace ferrywise::platform::posix {
namespace {

// reg.exe's own texts; callers go by the exit status, the text is for people.
constexpr const char* kSuccess = "The operation completed successfully.\r\n";
constexpr const char* kFileNotFound = "ERROR: The system cannot find the file specified.\r\n";
constexpr const char* kAccessDenied = "ERROR: Access is denied.\r\n";
constexpr const char* kNotAHive =
    "ERROR: The system has attempted to load or restore a file into the registry, but the specified file is "
    "not in a registry file format.\r\n";
constexpr const char* kNameTaken =
    "ERROR: The process cannot access the file because it is being used by another process.\r\n";
constexpr const char* kKeyNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";

ProcessOutcome outcome(int status, std::string text) { return ProcessOutcome{status, std::move(text)}; }

ProcessOutcome invalidSyntax(const std::string& usage) {
  return outcome(1, "ERROR: Invalid syntax.\r\nType \"" + usage + " /?\" for usage.\r\n");
}

ProcessOutcome invalidKeyName(const std::string& usage) {
  return outcome(1, "ERROR: Invalid key name.\r\nType \"" + usage + " /?\" for usage.\r\n");
}

// The mount name of "HKU\<name>" or "HKEY_USERS\<name>"; none for any other key, deeper keys included.
std::optional<std::string> mountName(std::string_view key) {
  size_t slash = key.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view root = key.substr(0, slash);
  std::string_view name = key.substr(slash + 1);
  if (!equalFold(root, "HKU") && !equalFold(root, "HKEY_USERS")) return std::nullopt;
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

ProcessOutcome failureFor(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::NotFound: return outcome(1, kFileNotFound);
    case ErrorKind::AccessDenied: return outcome(1, kAccessDenied);
    default: return outcome(1, "ERROR: " + error.message() + "\r\n");
  }
}

}  // namespace

PosixRegistryTool::PosixRegistryTool(std::shared_ptr<const PosixFileSystem> files,
                                     std::shared_ptr<const Environment> environment,
                                     std::shared_ptr<const MountTable> mounts)
    : files_(std::move(files)), environment_(std::move(environment)), mounts_(std::move(mounts)) {}

Result<ProcessOutcome> PosixRegistryTool::run(const std::vector<std::string>& arguments) const {
  if (arguments.empty()) return invalidSyntax("REG");
  const std::string& verb = arguments[0];
  if (equalFold(verb, "load")) {
    if (arguments.size() != 3) return invalidSyntax("REG LOAD");
    return load(arguments[1], arguments[2]);
  }
  if (equalFold(verb, "unload")) {
    if (arguments.size() != 2) return invalidSyntax("REG UNLOAD");
    return unload(arguments[1]);
  }
  return invalidSyntax("REG");
}

ProcessOutcome PosixRegistryTool::load(const std::string& key, const std::string& file) const {
  auto name = mountName(key);
  if (!name) return invalidKeyName("REG LOAD");
  auto absolute = absolutePath(file, environment_->workingDirectory());
  if (!absolute) return outcome(1, kFileNotFound);
  auto host = files_->resolve(*absolute);
  if (!host) return failureFor(host.error());

  // Windows refuses to load what is not a hive; so does this tool, rather than every later read.
  hive_h* hive = hivex_open(host->c_str(), 0);
  if (!hive) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return outcome(1, kFileNotFound);
    if (err == EACCES || err == EPERM) return outcome(1, kAccessDenied);
    return outcome(1, kNotAHive);
  }
  hivex_close(hive);

  if (auto failed = mounts_->add(*name, *host)) {
    if (failed->kind() == ErrorKind::AlreadyExists) return outcome(1, kNameTaken);
    return failureFor(*failed);
  }
  return outcome(0, kSuccess);
}

ProcessOutcome PosixRegistryTool::unload(const std::string& key) const {
  auto name = mountName(key);
  if (!name) return invalidKeyName("REG UNLOAD");
  if (auto failed = mounts_->remove(*name)) {
    if (failed->kind() == ErrorKind::NotFound) return outcome(1, kKeyNotFound);
    return failureFor(*failed);
  }
  return outcome(0, kSuccess);
}

}  // namespace ferrywise::platform::posix
