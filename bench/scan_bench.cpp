// Scans a host folder mapped as drive D: as an old installation and prints the bytes offered in total.
// Usage: scan_bench <host folder>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "scanner/deep_scan.h"

namespace {

int64_t offered(const ferrywise::scanner::TargetSystem& system) {
  int64_t total = 0;
  for (const auto& profile : system.Profiles) {
    for (const auto& item : profile.Items) total += item.Size;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <host folder>\n", argv[0]);
    return 2;
  }
  setenv("FERRYWISE_DRIVES", (std::string("C=/;D=") + argv[1]).c_str(), 1);
  auto platform = ferrywise::platform::makeHostPlatform();
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().message().c_str());
    return 2;
  }
  auto scanned = ferrywise::scanner::ScanTargetSystem(*platform, "D:\\", nullptr);
  if (!scanned) {
    std::fprintf(stderr, "%s\n", scanned.error().message().c_str());
    return 1;
  }
  std::printf("%lld bytes offered\n", static_cast<long long>(offered(*scanned)));
  return 0;
}
