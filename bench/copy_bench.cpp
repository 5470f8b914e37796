// Copies a host folder tree into a fresh host folder with CopyBatchParallel, as a transfer would: the tree is
// walked into copy tasks, then copied with the default worker count and a progress callback that counts calls.
// Usage: copy_bench [--no-flush] [--verify] [--journal <file>] <source folder> <destination folder>; prints
// "<bytes copied> <progress calls> <files verified> <files skipped as done>".
// --no-flush skips the flushes to disk (the batches' and any file's own), to show what they cost (cp -a does
// none). --verify reads every copy back before it is put in place. --journal keeps an operation journal in that
// host file, as a direct move does: a run cut short is resumed by the next, and a complete run removes it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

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
  bool flush = true, verify = false;
  std::string journalFile;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--no-flush") {
      flush = false;
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--journal" && i + 1 < argc) {
      journalFile = fs::absolute(argv[++i]).lexically_normal().string();
    } else {
      folders.push_back(fs::absolute(arg).lexically_normal().string());
    }
  }
  if (folders.size() != 2) {
    std::cerr << "usage: copy_bench [--no-flush] [--verify] [--journal <file>] <source folder> <destination folder>\n";
    return 2;
  }
  const std::string& source = folders[0];
  const std::string& target = folders[1];
  std::string mapping = "S=" + source + ";T=" + target;
  if (!journalFile.empty()) mapping += ";J=" + fs::path(journalFile).parent_path().string();
  auto drives = platform::posix::DriveMap::parse(mapping);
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

  migrator::Migrator copier(store, processors, "T:\\", files);
  copier.Verify = verify;
  std::unique_ptr<migrator::OperationJournal> journal;
  if (!journalFile.empty()) {
    auto opened = migrator::OperationJournal::open(*store, "J:\\" + fs::path(journalFile).filename().string(),
                                                   source + "\n" + target);
    if (!opened) {
      std::cerr << opened.error().message() << "\n";
      return 1;
    }
    journal = std::move(*opened);
    copier.Journal = journal.get();
  }
  std::atomic<int64_t> calls{0};
  auto failed = copier.CopyBatchParallel(tasks, 0, [&calls](const std::string&, int64_t, int64_t) {
    calls.fetch_add(1, std::memory_order_relaxed);
  });
  if (failed) {
    std::cerr << failed->message() << "\n";
    return 1;
  }
  if (journal) {
    if (auto unfinished = journal->finish()) std::cerr << unfinished->message() << "\n";
  }
  std::cout << copier.CopiedBytes.load() << " " << calls.load() << " " << copier.VerifiedFiles.load() << " "
            << copier.ResumedFiles.load() << "\n";
  return 0;
}
