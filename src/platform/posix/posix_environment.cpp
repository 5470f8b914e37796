/*
 * Answers questions about the machine and the user in Windows terms. Folders come from variables
 * read through the reader given to the constructor, or from host paths translated by the drive
 * map, and an empty string means that no Windows path could be formed. Host name, processor count
 * and addresses are asked of the system at each call.
 */
#include "platform/posix/posix_environment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/win_path.h"

namespace ferrywise::platform::posix {

VariableReader processVariables() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

PosixEnvironment::PosixEnvironment(DriveMap drives, VariableReader variables)
    : drives_(std::move(drives)), variables_(std::move(variables)) {}

std::string PosixEnvironment::windowsFolder(const char* windowsName, std::initializer_list<const char*> hostNames,
                                            const char* fallbackHost) const {
  if (auto value = variables_(windowsName); value && isAbsolutePath(*value)) return cleanPath(*value);
  for (const char* name : hostNames) {
    auto value = variables_(name);
    // An empty host variable counts as unset, and one outside the mapped drives gives way to the
    // next candidate.
    if (!value || value->empty()) continue;
    if (auto mapped = drives_.toWindowsPath(*value)) return cleanPath(*mapped);
  }
  if (fallbackHost) {
    if (auto mapped = drives_.toWindowsPath(fallbackHost)) return cleanPath(*mapped);
  }
  return {};
}

std::string PosixEnvironment::userProfile() const { return windowsFolder("USERPROFILE", {"HOME"}, nullptr); }

std::string PosixEnvironment::systemDrive() const {
  auto value = variables_("SystemDrive");
  // "d:" gives "D:", while "D:\" has three characters and falls back to "C:". The casts matter
  // because isalpha and toupper are undefined for negative values.
  if (value && value->size() == 2 && (*value)[1] == ':' && std::isalpha(static_cast<unsigned char>((*value)[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>((*value)[0])))) + ":";
  }
  return "C:";
}

std::string PosixEnvironment::tempDirectory() const {
  if (auto value = variables_("TEMP"); value && isAbsolutePath(*value)) return cleanPath(*value);
  // The full order is TEMP, TMP, TMPDIR, then /tmp.
  return windowsFolder("TMP", {"TMPDIR"}, "/tmp");
}

std::string PosixEnvironment::workingDirectory() const {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return {};
  auto mapped = drives_.toWindowsPath(buffer);
  return mapped ? cleanPath(*mapped) : std::string();
}

std::string PosixEnvironment::hostName() const {
  char buffer[256] = {};
  // The last byte stays zero, so a name cut to fit is still terminated.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

int PosixEnvironment::logicalProcessors() const {
  unsigned n = std::thread::hardware_concurrency();
  // The library answers 0 when the count is unknown; callers get at least 1.
  return n == 0 ? 1 : static_cast<int>(n);
}

std::vector<std::string> PosixEnvironment::ipv4Addresses() const {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come first.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* address = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace ferrywise::platform::posix
