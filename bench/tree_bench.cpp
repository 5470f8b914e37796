// Builds the tree of a host folder mapped as drive C and prints the time it took.
// Usage: tree_bench <host folder> [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/drive_map.h"
#include "platform/posix/posix_file_system.h"
#include "scanner/directory_tree.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <host folder> [repetitions]\n", argv[0]);
    return 2;
  }
  int repetitions = argc > 2 ? std::atoi(argv[2]) : 1;
  auto drives = ferrywise::platform::posix::DriveMap::parse(std::string("C=") + argv[1]);
  if (!drives) {
    std::fprintf(stderr, "%s\n", drives.error().message().c_str());
    return 2;
  }
  ferrywise::platform::posix::PosixFileSystem files(*drives);
  int64_t size = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repetitions; ++i) {
    size = ferrywise::scanner::BuildCustomFolderTree(files, "C:\\").Size;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repetitions;
  std::printf("%lld bytes %.6f s\n", static_cast<long long>(size), seconds);
  return 0;
}
