/*
 * Runs the Windows view of a host folder tree against real files. Most tests fill a temporary
 * folder, map it to a drive letter and then ask for listings or statuses by Windows path. They
 * settle which host names are visible, how loosely a path may match them, and which error kind and
 * text a failure carries. The tree is built through host paths and queried through drive paths, so
 * the translation between the two is exercised each time.
 */
#include "platform/posix/posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_drive.h"

namespace ferrywise::platform::posix {
namespace {

using ferrywise::testing::TempDrive;

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(PosixFileSystem, ListingIsSortedWithTypesAndSizes) {
  TempDrive drive;
  drive.writeFile("dir/b.txt", 5);
  drive.writeFile("dir/A.txt", 3);
  drive.makeDir("dir/sub");
  // The target is relative to the link's own folder, so `dir/link` leads to `dir/sub`. The listing
  // still reports a link, not the folder behind it.
  drive.symlink("sub", "dir/link");
  auto files = drive.fileSystem();

  auto entries = files->listDirectory("C:\\dir");
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"A.txt", "b.txt", "link", "sub"}));
  EXPECT_EQ((*entries)[0].type, EntryType::File);
  EXPECT_EQ((*entries)[0].size, 3);
  EXPECT_EQ((*entries)[1].size, 5);
  EXPECT_EQ((*entries)[2].type, EntryType::Symlink);
  EXPECT_EQ((*entries)[3].type, EntryType::Directory);
  EXPECT_TRUE((*entries)[0].sizeKnown);
}

TEST(PosixFileSystem, StatusQueriesTellLinksFromTargets) {
  TempDrive drive;
  drive.writeFile("data/file.bin", 7);
  drive.symlink("data", "toData");
  // Nothing stands at this target, so the link's own status succeeds while the status that follows
  // it fails.
  drive.symlink("missing", "dangling");
  auto files = drive.fileSystem();

  EXPECT_EQ(files->linkStatus("C:\\toData")->type, EntryType::Symlink);
  EXPECT_EQ(files->status("C:\\toData")->type, EntryType::Directory);
  EXPECT_EQ(files->status("C:\\toData")->size, 0) << "a folder has no size, as on Windows";
  EXPECT_EQ(files->status("C:\\data\\file.bin")->size, 7);
  EXPECT_EQ(files->linkStatus("C:\\dangling")->type, EntryType::Symlink);
  EXPECT_FALSE(files->status("C:\\dangling"));
  auto missing = files->status("C:\\nothing\\here");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("C:\\nothing\\here"), std::string::npos);
}

TEST(PosixFileSystem, FindsElementsCaseBlindLikeWindows) {
  TempDrive drive;
  drive.writeFile("Docs/Отчёт/README.txt", 4);
  drive.writeFile("Data/x.bin", 2);
  auto files = drive.fileSystem();

  struct Case {
    const char* path;
    int64_t size;
  };
  // These spellings differ from the names on disk in ways Windows ignores: letter case (Cyrillic
  // included), forward slashes, a trailing dot or space on an element, and a `..` step. The sizes
  // 4 and 2 tell which of the two files was reached.
  const Case cases[] = {
      {"C:\\docs\\отчёт\\readme.TXT", 4},
      {"c:/DOCS/ОТЧЁТ/README.txt", 4},
      {"C:\\Data.\\x.bin", 2},
      {"C:\\data \\X.BIN", 2},
      {"C:\\Docs\\..\\DATA\\x.bin", 2},
  };
  for (const auto& c : cases) {
    auto status = files->status(c.path);
    ASSERT_TRUE(status) << c.path << ": " << status.error().message();
    EXPECT_EQ(status->size, c.size) << c.path;
  }
  EXPECT_TRUE(files->listDirectory("C:\\DOCS"));
  // The file lies one folder deeper. Loose matching of names must not bridge a missing element.
  EXPECT_FALSE(files->status("C:\\Docs\\README.txt"));
}

TEST(PosixFileSystem, PathsOffTheMappedDrivesFail) {
  TempDrive drive;
  // With only D mapped, a C path, a network share, a relative path and an empty string have no
  // host folder behind them and must give errors.
  auto files = drive.fileSystem('D');
  for (const char* path : {"C:\\", "\\\\server\\share\\x", "relative\\x", ""}) {
    EXPECT_FALSE(files->listDirectory(path)) << path;
    EXPECT_FALSE(files->status(path)) << path;
  }
  EXPECT_TRUE(files->status("D:\\"));
}

TEST(PosixFileSystem, UnreadableFolderIsAnAccessDeniedError) {
  TempDrive drive;
  drive.writeFile("locked/secret", 1);
  // The user the child switches to must be able to pass through the drive's root, or the refusal
  // would come from there and not from `locked`.
  chmod(drive.root().c_str(), 0755);
  chmod(drive.hostPath("locked").c_str(), 0);
  auto files = drive.fileSystem();
  // Checks kind, errno and full message together and gives a plain bool, because the child process
  // can hand its verdict back only as an exit status.
  auto refused = [&] {
    auto listing = files->listDirectory("C:\\locked");
    return !listing && listing.error().kind() == ErrorKind::AccessDenied && listing.error().systemCode() == EACCES &&
           listing.error().message() == "C:\\locked: отказано в доступе";
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(refused());
    return;
  }
  // Root reads every folder: the listing runs in a child that has given root up.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after `setuid` the process no longer has the right to do
    // it. `_exit` leaves without running the exit handlers or flushing the buffers that `fork`
    // copied from the test runner.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(refused() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status has a meaning only for a child that exited by itself; one ended by a signal
  // fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop root";
}

TEST(PosixFileSystem, HostErrorsCarryTheirKind) {
  const std::pair<int, ErrorKind> kinds[] = {
      {ENOENT, ErrorKind::NotFound},      {ENOTDIR, ErrorKind::NotFound},     {EACCES, ErrorKind::AccessDenied},
      {EPERM, ErrorKind::AccessDenied},   {EROFS, ErrorKind::AccessDenied},   {EEXIST, ErrorKind::AlreadyExists},
      {ENOSPC, ErrorKind::NoSpace},       {EDQUOT, ErrorKind::NoSpace},       {ECANCELED, ErrorKind::Cancelled},
      {EIO, ErrorKind::Other},
  };
  // One errno feeds three things: the kind callers branch on, the unchanged system code, and the
  // text. ENOSPC on `C:\x` gives NoSpace, ENOSPC itself and the path followed by the "недостаточно
  // места на диске" wording.
  for (const auto& [err, kind] : kinds) {
    Error error = hostError("C:\\x", err);
    EXPECT_EQ(error.kind(), kind) << err;
    EXPECT_EQ(error.systemCode(), err);
    EXPECT_EQ(error.message(), "C:\\x: " + describeErrno(err));
  }
  EXPECT_EQ(describeErrno(ENOSPC), "недостаточно места на диске");

  TempDrive drive;
  auto missing = drive.fileSystem()->status("C:\\nothing\\here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // An unmapped drive letter has to carry the same kind as a missing folder, so callers can handle
  // both alike.
  auto offDrive = drive.fileSystem()->listDirectory("Q:\\");
  ASSERT_FALSE(offDrive);
  EXPECT_EQ(offDrive.error().kind(), ErrorKind::NotFound);
}

TEST(PosixFileSystem, NamesWindowsCannotHoldAreNotListed) {
  TempDrive drive;
  drive.writeFile("dir/ok.txt", 1);
  drive.writeFile("dir/a\\b.txt", 1);
  drive.makeDir("dir/..\\up");
  auto files = drive.fileSystem();
  auto entries = files->listDirectory("C:\\dir");
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries), std::vector<std::string>{"ok.txt"});
  // Looked up case-blind, a backslash name is never taken for an element either.
  EXPECT_FALSE(files->status("C:\\DIR\\A"));
}

// Windows names are Unicode: a host name that is not UTF-8 is left out, and the folder is named on stderr.
TEST(PosixFileSystem, NamesThatAreNotUtf8AreSkippedAndReported) {
  TempDrive drive;
  drive.writeFile("dir/ok.txt", 1);
  drive.writeFile("dir/Ж.txt", 1);
  drive.writeFile("dir/bad\xFF.txt", 1);
  drive.makeDir("dir/\xC0\xAF");  // an overlong "/"
  drive.writeFile("clean/a", 1);
  auto files = drive.fileSystem();

  ::testing::internal::CaptureStderr();
  auto entries = files->listDirectory("C:\\dir");
  // Fetching the text also ends the capture, so it comes before the assertions, which may leave
  // the test early.
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"ok.txt", "Ж.txt"}));
  // Files and folders count alike: the name with the stray FF byte and the overlong one make 2.
  EXPECT_EQ(reported, "Ferrywise: в папке C:\\dir пропущено имен не в кодировке UTF-8: 2\n");
  EXPECT_FALSE(files->status("C:\\DIR\\BAD\xFF.TXT")) << "nor is such a name found case-blind";

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(files->listDirectory("C:\\clean"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a clean folder says nothing";
}

// A NUL ends a host path early: C:\dir\<NUL>x must not name C:\dir, or a walk below it never ends.
TEST(PosixFileSystem, APathWithANulNamesNothing) {
  TempDrive drive;
  drive.writeFile("dir/a.txt", 1);
  auto files = drive.fileSystem();
  // The lengths are spelled out because a string built from the bare literal would stop at the
  // NUL. The first path is 13 bytes: seven up to the second backslash, then the NUL and `x.txt`.
  for (std::string path : {std::string("C:\\dir\\\0x.txt", 13), std::string("C:\\DIR\\\0", 8),
                           std::string("C:\\dir\\\0\\a.txt", 14)}) {
    SCOPED_TRACE(path.size());
    auto listing = files->listDirectory(path);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), ErrorKind::NotFound);
    EXPECT_NE(listing.error().message().find("путь содержит символ NUL"), std::string::npos)
        << listing.error().message();
    EXPECT_FALSE(files->status(path));
    EXPECT_FALSE(files->linkStatus(path));
    EXPECT_FALSE(files->resolve(path));
  }
}

// This one maps the real root, since a temporary folder has no kernel file systems in it.
// `/proc/self` can still be queried, but the listing of `/proc` is empty, which keeps a walk from
// the root out of it.
TEST(PosixFileSystem, KernelFileSystemsListAsEmptyFolders) {
  auto drives = DriveMap::parse("C=/");
  PosixFileSystem files(*drives);
  if (!files.status("C:\\proc\\self")) GTEST_SKIP() << "no /proc here";
  auto proc = files.listDirectory("C:\\proc");
  ASSERT_TRUE(proc);
  EXPECT_TRUE(proc->empty());
  auto sys = files.listDirectory("C:\\sys");
  if (sys) {
    EXPECT_TRUE(sys->empty());
  }
}

}  // namespace
}  // namespace ferrywise::platform::posix
