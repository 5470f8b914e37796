// Copies a host folder tree into a fresh host folder with CopyBatchParallel, as a transfer would: the tree is
// walked into copy tasks, then copied with the default worker count and a progress callback that counts calls.
// Usage: copy_bench [--no-flush] <source folder> <destination folder>; prints "<bytes copied> <progress calls>".
// --no-flush skips the flushes to disk (the batches' and any file's own), to show what they cost (cp -a does
// none).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "migrator/migrator.h"
#include "platform/forwarding_file_store.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/posix_file_system.h"

namespace fs = std::filesystem;
using namespace ferrywise;

namespace {

// The host store with its flushes doing nothing; everything else, the kernel's copy included, is the host's.
class NoFlushStore final : public platform::ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  Result<std::unique_ptr<platform::WriteFile>> createOrTruncate(std::string_view path,
                                                                uint32_t permissions) const override {
    auto file = inner().createOrTruncate(path, permissions);
    if (!file) return file;
    return std::unique_ptr<platform::WriteFile>(std::make_unique<File>(std::move(*file)));
  }
  Status flushVolumesOf(const std::vector<std::string>&) const override { return std::nullopt; }

 private:
  class File final : public platform::WriteFile {
   public:
    explicit File(std::unique_ptr<platform::WriteFile> inner) : inner_(std::move(inner)) {}
    Status write(std::string_view data) override { return inner_->write(data); }
    platform::ChunkCopy copyFrom(platform::ReadFile& source, std::span<char> buffer) override {
      return inner_->copyFrom(source, buffer);
    }
    Status setTimes(int64_t accessNs, int64_t modifiedNs) override { return inner_->setTimes(accessNs, modifiedNs); }
    Status flush() override { return std::nullopt; }
    Status close() override { return inner_->close(); }

   private:
    std::unique_ptr<platform::WriteFile> inner_;
  };
};

}  // namespace

int main(int argc, char** argv) {
  bool flush = !(argc == 4 && std::string_view(argv[1]) == "--no-flush");
  if (argc != 3 && flush) {
    std::cerr << "usage: copy_bench [--no-flush] <source folder> <destination folder>\n";
    return 2;
  }
  std::string source = fs::absolute(argv[argc - 2]).lexically_normal().string();
  std::string target = fs::absolute(argv[argc - 1]).lexically_normal().string();
  auto drives = platform::posix::DriveMap::parse("S=" + source + ";T=" + target);
  if (!drives) {
    std::cerr << drives.error().message() << "\n";
    return 2;
  }
  auto files = std::make_shared<platform::posix::PosixFileSystem>(*drives);
  std::shared_ptr<const platform::FileStore> store = std::make_shared<platform::posix::PosixFileStore>(files);
  if (!flush) store = std::make_shared<NoFlushStore>(store);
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
