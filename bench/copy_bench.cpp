// Copies a host folder tree into a fresh host folder with CopyBatchParallel, as a transfer would: the tree is
// walked into copy tasks, then copied with the default worker count and a progress callback that counts calls.
// Usage: copy_bench <source folder> <destination folder>; prints "<bytes copied> <progress calls>".
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "migrator/migrator.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/posix_file_system.h"

namespace fs = std::filesystem;
using namespace ferrywise;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: copy_bench <source folder> <destination folder>\n";
    return 2;
  }
  std::string source = fs::absolute(argv[1]).lexically_normal().string();
  std::string target = fs::absolute(argv[2]).lexically_normal().string();
  auto drives = platform::posix::DriveMap::parse("S=" + source + ";T=" + target);
  if (!drives) {
    std::cerr << drives.error().message() << "\n";
    return 2;
  }
  auto files = std::make_shared<platform::posix::PosixFileSystem>(*drives);
  auto store = std::make_shared<platform::posix::PosixFileStore>(files);
  int processors = static_cast<int>(std::thread::hardware_concurrency());

  std::vector<migrator::CopyTask> tasks;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string relative = it->path().string().substr(source.size() + 1);
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    tasks.push_back({"S:\\" + relative, "T:\\" + relative, relative});
  }

  migrator::Migrator copier(store, processors, "T:\\");
  std::atomic<int64_t> calls{0};
  auto failed = copier.CopyBatchParallel(tasks, 0, [&calls](const std::string&, int64_t, int64_t) {
    calls.fetch_add(1, std::memory_order_relaxed);
  });
  if (failed) {
    std::cerr << failed->message() << "\n";
    return 1;
  }
  std::cout << copier.CopiedBytes.load() << " " << calls.load() << "\n";
  return 0;
}
