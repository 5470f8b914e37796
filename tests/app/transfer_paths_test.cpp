/*
 * Checks three steps that come before a transfer copies anything: turning a selected item into a
 * source path, comparing a volume's free bytes with the need, and walking a source folder. A
 * temporary drive supplies real files, and thin wrappers around the file system or the store
 * inject a failure or record what was asked. The first two steps run as tables of cases. The walk
 * uses a fixture whose folder tree mixes caches, links and an unlistable folder, so one expected
 * list shows what is visited, in what order, and what is left out.
 */
#include "app/transfer_paths.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/forwarding_file_store.h"
#include "support/fault_file_system.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using ferrywise::testing::FaultFileSystem;
using ferrywise::testing::TempDrive;

// The status query of one path fails as a folder without access does.
class DeniedFileSystem final : public platform::FileSystem {
 public:
  DeniedFileSystem(std::shared_ptr<const platform::FileSystem> inner, std::string denied)
      : inner_(std::move(inner)), denied_(std::move(denied)) {}
  Result<std::vector<platform::DirEntry>> listDirectory(std::string_view path) const override {
    return inner_->listDirectory(path);
  }
  Result<platform::FileStatus> linkStatus(std::string_view path) const override { return check(path, false); }
  Result<platform::FileStatus> status(std::string_view path) const override { return check(path, true); }

 private:
  // Compares the path as an exact string, without folding case or separators, so denied_ must be
  // spelled just as the code under test builds it. Every other path goes to the inner file system,
  // with or without following a link.
  Result<platform::FileStatus> check(std::string_view path, bool follow) const {
    if (path == denied_) return Error("отказано в доступе", ErrorKind::AccessDenied);
    return follow ? inner_->status(path) : inner_->linkStatus(path);
  }
  std::shared_ptr<const platform::FileSystem> inner_;
  std::string denied_;
};

TEST(TransferPaths, ResolveSourcePathFallsBackToTheInstallationRootOnlyForAMissingPath) {
  TempDrive drive;
  drive.writeFile("Windows.old/Users/Anna/Documents/a.txt", 1);
  drive.writeFile("Windows.old/Users/Anna/Shared/mine.txt", 1);
  drive.writeFile("Windows.old/Shared/theirs.txt", 1);
  drive.writeFile("Windows.old/ProgramData/Vendor/cfg.ini", 1);
  // This folder gives the fallback something to find: if a denied lookup were treated like a
  // missing path, the last row would yield D:\Windows.old\Locked instead of the profile's own
  // path.
  drive.writeFile("Windows.old/Locked/x.txt", 1);
  auto files = drive.fileSystem('D');
  DeniedFileSystem denying(files, "D:\\Windows.old\\Users\\Anna\\Locked");
  const std::string anna = "D:\\Windows.old\\Users\\Anna";

  struct Case {
    const char* what;
    // A reference, so that a row can choose the plain file system or the denying one; both are
    // locals declared before the table and outlive it.
    const platform::FileSystem& files;
    std::string selectionPath, sourceProfile, expected;
  };
  const Case cases[] = {
      {"absolute path taken as it is, even missing", *files, "AbsPath:E:\\Nowhere\\x", anna, "E:\\Nowhere\\x"},
      {"in the profile", *files, "Documents", anna, anna + "\\Documents"},
      {"in the profile wins over the root", *files, "Shared", anna, anna + "\\Shared"},
      {"only under the installation root", *files, "ProgramData\\Vendor", anna, "D:\\Windows.old\\ProgramData\\Vendor"},
      {"missing in both", *files, "Gone\\x", anna, anna + "\\Gone\\x"},
      {"no installation root to look in", *files, "ProgramData\\Vendor", "D:\\Windows.old\\Anna",
       "D:\\Windows.old\\Anna\\ProgramData\\Vendor"},
      {"a lookup failing otherwise keeps the profile's path", denying, "Locked", anna, anna + "\\Locked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveSourcePath(c.files, c.selectionPath, c.sourceProfile), c.expected) << c.what;
  }
}

// Free space as configured, or a failing query; remembers the volumes asked about.
class SpaceStore final : public platform::ForwardingFileStore {
 public:
  SpaceStore(std::shared_ptr<const platform::FileStore> inner, std::optional<int64_t> free)
      : ForwardingFileStore(std::move(inner)), free_(free) {}
  Result<int64_t> availableBytes(std::string_view path) const override {
    asked.emplace_back(path);
    // The message text is what the failing row expects after its prefix; the number passed here
    // does not appear in that expected line.
    if (!free_) return Error("устройство не готово", ErrorKind::Other, 21);
    return *free_;
  }
  // Mutable because availableBytes is const in the interface, yet has to record the volume it was
  // asked about.
  mutable std::vector<std::string> asked;

 private:
  std::optional<int64_t> free_;
};

TEST(TransferPaths, CheckDiskSpaceComparesTheVolumesFreeBytesWithTheNeed) {
  constexpr int64_t kMiB = 1024 * 1024;
  TempDrive drive;
  auto real = ferrywise::testing::platformOn(drive, {}).store;
  struct Case {
    const char* what;
    std::optional<int64_t> free;
    std::string path;
    int64_t required;
    std::vector<std::string> asked;
    std::optional<std::string> error;
  };
  // Sizes in the messages are whole megabytes rounded down: 5 * 1048576 - 1 bytes prints as 4, and
  // a need of 1 byte prints as 0. The comparison itself is made in bytes, so 3 MiB free for 3 MiB
  // needed passes, while one byte less than the need fails.
  const Case cases[] = {
      {"nothing needed: the volume is not asked", std::nullopt, "C:\\Users\\Bob", 0, {}, std::nullopt},
      {"a negative need passes too", std::nullopt, "C:\\Users\\Bob", -5, {}, std::nullopt},
      {"exactly enough", 3 * kMiB, "D:\\Profiles\\Bob", 3 * kMiB, {"D:\\"}, std::nullopt},
      {"one byte short, megabytes rounded down", 5 * kMiB - 1, "C:\\Users\\Bob", 5 * kMiB,
       {"C:\\"}, "недостаточно свободного места на диске C:\\: требуется 5 МБ, свободно 4 МБ"},
      {"empty path is drive C", 0, "", 1, {"C:\\"},
       "недостаточно свободного места на диске C:\\: требуется 0 МБ, свободно 0 МБ"},
      {"relative path on the working folder's drive", 10 * kMiB, "Users\\Bob", kMiB, {"E:\\"}, std::nullopt},
      {"network share", 0, "\\\\server\\share\\Users\\Bob", 2 * kMiB, {"\\\\server\\share\\"},
       "недостаточно свободного места на диске \\\\server\\share\\: требуется 2 МБ, свободно 0 МБ"},
      {"the query fails", std::nullopt, "C:\\Users\\Bob", 1, {"C:\\"},
       "ошибка проверки свободного места: устройство не готово"},
  };
  for (const auto& c : cases) {
    // A new store for each row, so the list of asked volumes starts empty and a row expecting no
    // query can prove it.
    SpaceStore store(real, c.free);
    // The second argument is the working folder; it is what makes the relative path Users\Bob ask
    // about E:\.
    auto checked = checkDiskSpace(store, "E:\\Work", c.path, c.required);
    EXPECT_EQ(store.asked, c.asked) << c.what;
    if (c.error) {
      ASSERT_TRUE(checked) << c.what;
      EXPECT_EQ(checked->message(), *c.error) << c.what;
    } else {
      // The streamed text is evaluated only when the expectation fails, which is when there is an
      // error to dereference.
      EXPECT_FALSE(checked) << c.what << ": " << checked->message();
    }
  }
}

class TransferWalk : public ::testing::Test {
 protected:
  TransferWalk() {
    drive.writeFile("Data/b.txt", 1);
    drive.writeFile("Data/a/z.txt", 1);
    drive.writeFile("Data/a/deep/y.txt", 1);
    drive.writeFile("Data/c.txt", 1);
    drive.writeFile("Data/cache.db", 1);  // a file named like a cache folder stays
    drive.writeFile("Data/Cache/entry", 1);
    drive.writeFile("Data/a/Code Cache/js", 1);
    drive.writeFile("Data/locked/secret.txt", 1);
    drive.writeFile("Elsewhere/linked.txt", 1);
    drive.makeDir("Elsewhere/folder");
    drive.writeFile("Elsewhere/folder/behind-link.txt", 1);
    drive.symlink(drive.hostPath("Elsewhere/linked.txt"), "Data/file-link.txt");
    drive.symlink(drive.hostPath("Elsewhere/folder"), "Data/folder-link");
    // This link points back at the folder that contains it, so a walk that followed folder links
    // would go round in it.
    drive.symlink(drive.hostPath("Data"), "Data/a/loop");
    files = std::make_shared<FaultFileSystem>(drive.fileSystem('D'));
    // Listing this folder fails, and the walk is expected to carry on without secret.txt rather
    // than stop.
    files->unlistable.insert("D:\\Data\\locked");
  }

  // Collects the visited files in the order of the callback, so tests can compare order as well as
  // content. By default nothing cancels and links to files count as files.
  std::vector<std::string> walk(std::string_view folder, const std::function<bool()>& cancelled = [] { return false; },
                                scanner::FileLinks fileLinks = scanner::FileLinks::AsFiles) {
    std::vector<std::string> found;
    walkSourceFolder(
        *files, folder, cancelled, [&](const std::string& file) { found.push_back(file); }, nullptr, fileLinks);
    return found;
  }

  TempDrive drive;
  std::shared_ptr<FaultFileSystem> files;
};

TEST_F(TransferWalk, VisitsFilesDepthFirstInLexicalOrderLeavingOutCachesAndFolderLinks) {
  const std::vector<std::string> expected = {
      "D:\\Data\\a\\deep\\y.txt", "D:\\Data\\a\\z.txt",       "D:\\Data\\b.txt",
      "D:\\Data\\c.txt",          "D:\\Data\\cache.db",       "D:\\Data\\file-link.txt",
  };
  // The trailing separator must not show up doubled in the results. Folders and files are sorted
  // together by name, so a comes before b.txt, and inside it deep comes before z.txt.
  EXPECT_EQ(walk("D:\\Data\\"), expected);
  EXPECT_TRUE(walk("D:\\Data\\Cache").empty()) << "the walked folder itself is a cache";
  EXPECT_TRUE(walk("D:\\Missing").empty());
  // A sender serving another PC leaves links to files out too.
  auto withoutLinks = walk("D:\\Data", [] { return false; }, scanner::FileLinks::LeftOut);
  // The link sorts last in the expected list, so dropping the last element gives the list without
  // it; a new file sorting after file-link.txt would break this shortcut.
  EXPECT_EQ(withoutLinks, std::vector<std::string>(expected.begin(), expected.end() - 1));
}

TEST_F(TransferWalk, StopsAtTheFirstEntryAfterTheCancel) {
  int seen = 0;
  std::vector<std::string> found;
  // The cancel turns true once two files were reported, so b.txt, the third in order, must not
  // appear.
  walkSourceFolder(*files, "D:\\Data", [&] { return seen >= 2; }, [&](const std::string& file) {
    found.push_back(file);
    ++seen;
  });
  EXPECT_EQ(found, (std::vector<std::string>{"D:\\Data\\a\\deep\\y.txt", "D:\\Data\\a\\z.txt"}));
  EXPECT_TRUE(walk("D:\\Data", [] { return true; }).empty());
}

}  // namespace
}  // namespace ferrywise::app
