// File contents through the Win32 store: reading, positional reads, writing, attributes, times, renames,
// removal, free space, private folders and flushing, on short and long paths.
#include <gtest/gtest.h>

#include <aclapi.h>

#include <thread>

#include "platform/win/win_file_store.h"
#include "support/win_temp_folder.h"

namespace ferrywise::platform::win {
namespace {

using testing::WinTempFolder;

// The first term alone would repeat each 256 bytes. The slowly growing i / 251 shifts it, so data
// read from a wrong offset does not match by accident: byte 0 is 0, while byte 256 is 1.
std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

// A Status that tests true carries an error, so callers assert false for success. The result of
// close is returned as well, because a failure there also means that the file was not written
// properly.
Status writeFile(const FileStore& store, const std::string& path, std::string_view data, uint32_t permissions = 0644) {
  auto file = store.createOrTruncate(path, permissions);
  if (!file) return file.error();
  if (auto failed = (*file)->write(data)) return failed;
  return (*file)->close();
}

TEST(WinFileStore, WritesAndReadsBackWithInfoAndIdentity) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  const std::string data = pattern(300000);
  const std::string path = folder.at("Данные\\файл.bin");
  ASSERT_FALSE(store.createDirectories(folder.at("Данные")));
  ASSERT_FALSE(writeFile(store, path, data));
  EXPECT_EQ(folder.read("Данные\\файл.bin"), data);

  auto opened = store.openRead(path);
  ASSERT_TRUE(opened) << opened.error().message();
  auto info = (*opened)->info();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->size, 300000);
  EXPECT_EQ(info->permissions, 0644u);
  // Written just now, by the clock of this machine.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME holds one 64-bit count of 100 ns ticks in two halves. They are joined here before the
  // change to nanoseconds since 1970.
  int64_t nowNs = fileTimeToUnixNs((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // The tolerance is 600 seconds either way, enough for a slow run yet small enough to expose a
  // wrong epoch or unit.
  EXPECT_LT(std::llabs(nowNs - info->modifiedNs), int64_t{600} * 1'000'000'000);
  auto content = readToEnd(**opened);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, data);

  // Windows finds names without regard to case, so this spelling opens the same file and must give
  // the same identity.
  auto same = store.identity(folder.at("ДАННЫЕ\\ФАЙЛ.BIN"));
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, info->identity);
  ASSERT_FALSE(writeFile(store, folder.at("other.bin"), "x"));
  auto other = store.identity(folder.at("other.bin"));
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_NE(*other, info->identity);
  // Both files lie in one temporary folder, so the volume part agrees and the difference found
  // above comes from the rest of the identity.
  EXPECT_EQ(other->volume, info->identity.volume);

  auto missing = store.identity(folder.at("missing.bin"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  auto unreadable = store.openRead(folder.at("missing.bin"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), folder.at("missing.bin") + ": не удается найти указанный файл или папку");
}

// readAt names its offset with each call: neither other threads' reads nor read()'s position interfere.
TEST(WinFileStore, PositionalReadsFromSeveralThreadsLeaveThePositionAlone) {
  WinTempFolder folder;
  const std::string data = pattern(1 << 20);
  folder.write("big.bin", data);
  auto opened = folder.platform().store->openRead(folder.at("big.bin"));
  ASSERT_TRUE(opened) << opened.error().message();
  ReadFile& file = **opened;

  char head[100];
  // Moves the file's own position to 100. The sequential read after the threads have ended must
  // continue from exactly there.
  auto got = file.read(head);
  ASSERT_TRUE(got);
  ASSERT_EQ(*got, 100u);

  std::vector<std::thread> readers;
  // Each thread counts in its own element, so no lock is needed, and the totals are read after all
  // threads have been joined.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::vector<char> buffer(4096);
      for (int i = 0; i < 200; ++i) {
        // The remainder keeps each offset below size - 4096, so a full buffer is available and a
        // short read is a real mismatch. For t = 3 and i = 199 the sum is 1575881 + 314187 =
        // 1890068, which wraps at 1044480 to 845588.
        int64_t offset = (static_cast<int64_t>(i) * 7919 + t * 104729) % static_cast<int64_t>(data.size() - 4096);
        auto n = file.readAt(offset, buffer);
        // The failure test comes first because *n may be read only from a successful result. A
        // failed or short read counts as a mismatch, just as wrong bytes do.
        if (!n || *n != buffer.size() || std::string_view(buffer.data(), *n) != std::string_view(data).substr(offset, *n)) {
          ++mismatches[t];
        }
      }
    });
  }
  // The threads hold references to the file, the data and the counters, so they must end before
  // this function goes on to use or destroy those.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));

  got = file.read(head);
  ASSERT_TRUE(got);
  // Bytes 100 to 199 are expected: the 800 positional reads in between must not have moved the
  // position.
  EXPECT_EQ(std::string_view(head, *got), std::string_view(data).substr(100, 100));

  // The end and beyond give 0; a short read at the end gives what is there.
  char tail[64];
  for (int64_t offset : {int64_t(data.size()), int64_t(data.size()) + 5000}) {
    auto end = file.readAt(offset, tail);
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(*end, 0u);
  }
  auto last = file.readAt(static_cast<int64_t>(data.size()) - 10, tail);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 10u);
  // A negative offset is an error, unlike an offset past the end, which succeeds with 0 bytes.
  EXPECT_FALSE(file.readAt(-1, tail));
}

TEST(WinFileStore, PermissionsApplyOnlyToFilesTheStoreCreates) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;

  // No write bit: read-only, yet the handle that created it writes it whole.
  ASSERT_FALSE(writeFile(store, folder.at("ro.txt"), "locked", 0444));
  EXPECT_NE(folder.attributes("ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(folder.read("ro.txt"), "locked");
  auto info = (*store.openRead(folder.at("ro.txt")))->info();
  // The read-only attribute is what remains of the mode on disk, and it reads back as 0444. A file
  // without it reads back as 0644.
  EXPECT_EQ(info->permissions, 0444u);
  ASSERT_FALSE(writeFile(store, folder.at("rw.txt"), "open", 0600));
  EXPECT_EQ(folder.attributes("rw.txt") & FILE_ATTRIBUTE_READONLY, 0u);

  // An existing file is emptied and keeps its attributes, hidden ones too (which CREATE_ALWAYS refuses).
  folder.write("hidden.txt", "old content");
  SetFileAttributesW(testing::wideOf(folder.at("hidden.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  // 0444 is passed on purpose: the file already exists, so the mode must be ignored and the
  // read-only attribute must stay off.
  ASSERT_FALSE(writeFile(store, folder.at("hidden.txt"), "new", 0444));
  EXPECT_EQ(folder.read("hidden.txt"), "new");
  EXPECT_NE(folder.attributes("hidden.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(folder.attributes("hidden.txt") & FILE_ATTRIBUTE_READONLY, 0u);

  folder.makeFolder("dir");
  // A folder gets a message of its own, so the user learns that the path is a folder and does not
  // see a general refusal of access.
  auto folderRefused = store.createOrTruncate(folder.at("dir"), 0644);
  ASSERT_FALSE(folderRefused);
  EXPECT_EQ(folderRefused.error().message(), folder.at("dir") + ": указанный путь является папкой");
}

// A read-only file refuses to be emptied, as open(O_TRUNC) refuses a file without a write bit.
TEST(WinFileStore, ReadOnlyFileIsNotEmptied) {
  WinTempFolder folder;
  folder.write("ro.txt", "locked", true);
  // Finds out whether the attribute binds this process at all. OPEN_EXISTING with write access
  // changes nothing in the file, so the content check at the end stays valid.
  HANDLE probe = CreateFileW(testing::wideOf(folder.at("ro.txt")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    // Wine keeps the attribute as the host's mode bits, which a process of the host's administrator passes.
    GTEST_SKIP() << "this system opens read-only files for writing (Wine run by root)";
  }
  auto refused = folder.platform().store->createOrTruncate(folder.at("ro.txt"), 0644);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::AccessDenied);
  EXPECT_EQ(refused.error().message(), folder.at("ro.txt") + ": отказано в доступе");
  EXPECT_EQ(folder.read("ro.txt"), "locked");
}

TEST(WinFileStore, TimesSetThroughTheHandleOrThePathReadBack) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  // FILETIME counts steps of 100 ns, so these values are multiples of 100 and can be compared
  // exactly after the round trip. A value with finer digits would come back rounded.
  const int64_t times[] = {
      int64_t{1700000000} * 1'000'000'000 + 123456700,  // a whole number of 100 ns ticks
      int64_t{-86400} * 1'000'000'000,                  // before 1970
      int64_t{4102444800} * 1'000'000'000,              // 2100
  };
  for (int64_t when : times) {
    auto file = store.createOrTruncate(folder.at("handle.txt"), 0644);
    ASSERT_TRUE(file);
    ASSERT_FALSE((*file)->write("x"));
    // Set after the write and before the close, so the test also shows that closing the handle
    // does not put the current time in its place.
    ASSERT_FALSE((*file)->setTimes(when, when));
    ASSERT_FALSE((*file)->close());
    EXPECT_EQ((*store.openRead(folder.at("handle.txt")))->info()->modifiedNs, when);

    ASSERT_FALSE(writeFile(store, folder.at("path.txt"), "y", 0444));
    ASSERT_FALSE(store.setTimes(folder.at("path.txt"), when, when));  // read-only files take times too
    EXPECT_EQ((*store.openRead(folder.at("path.txt")))->info()->modifiedNs, when);
    // path.txt was made read-only, and createOrTruncate refuses to empty such a file. Without this
    // removal the next round of the loop would fail at its write.
    ASSERT_FALSE(store.remove(folder.at("path.txt")));
  }
  EXPECT_EQ(store.setTimes(folder.at("missing"), 0, 0)->kind(), ErrorKind::NotFound);
}

TEST(WinFileStore, RemoveTakesFilesReadOnlyFilesAndEmptyFoldersOnly) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  folder.write("plain.txt", "a");
  // DeleteFileW on its own refuses a file with the read-only attribute, so this name checks that
  // remove deals with the attribute first.
  folder.write("ro.txt", "b", true);
  folder.makeFolder("empty");
  folder.write("full\\x.txt", "c");

  for (std::string name : {"plain.txt", "ro.txt", "empty"}) {
    EXPECT_FALSE(store.remove(folder.at(name))) << name;
    EXPECT_FALSE(folder.exists(name)) << name;
  }
  struct Refusal {
    std::string name;
    ErrorKind kind;
    std::string text;
  };
  const Refusal refusals[] = {
      {"full", ErrorKind::AlreadyExists, "папка не пуста"},
      {"missing.txt", ErrorKind::NotFound, "не удается найти указанный файл или папку"},
  };
  for (const auto& r : refusals) {
    auto failed = store.remove(folder.at(r.name));
    ASSERT_TRUE(failed) << r.name;
    EXPECT_EQ(failed->kind(), r.kind) << r.name;
    EXPECT_EQ(failed->message(), folder.at(r.name) + ": " + r.text);
  }
  // The refused removal of "full" must leave its content untouched: remove does not descend into
  // folders.
  EXPECT_TRUE(folder.exists("full\\x.txt"));
}

TEST(WinFileStore, RenameReplacesFilesReadOnlyOnesIncluded) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  folder.write("new.txt", "new");
  folder.write("old.txt", "old");
  ASSERT_FALSE(store.rename(folder.at("new.txt"), folder.at("old.txt")));
  EXPECT_EQ(folder.read("old.txt"), "new");
  EXPECT_FALSE(folder.exists("new.txt"));

  folder.write("next.txt", "next");
  folder.write("locked.txt", "locked", true);
  ASSERT_FALSE(store.rename(folder.at("next.txt"), folder.at("locked.txt")));
  EXPECT_EQ(folder.read("locked.txt"), "next");
  EXPECT_EQ(folder.attributes("locked.txt") & FILE_ATTRIBUTE_READONLY, 0u);  // the source's attributes came along

  // A folder is not replaced; a missing source names the target, as the stand-in's rename does.
  folder.makeFolder("dir");
  folder.write("file.txt", "f");
  // Just the failure is required here, not a certain kind or text. What matters is that the source
  // file survives the refused rename, as the next line checks.
  EXPECT_TRUE(store.rename(folder.at("file.txt"), folder.at("dir")));
  EXPECT_EQ(folder.read("file.txt"), "f");
  auto missing = store.rename(folder.at("missing.txt"), folder.at("to.txt"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), ErrorKind::NotFound);
  // rfind with start position 0 can match at the beginning alone, so this tests a prefix. The rest
  // of the message is left open.
  EXPECT_EQ(missing->message().rfind(folder.at("to.txt") + ": ", 0), 0u) << missing->message();

  // writeWholeFile puts its result in place by the same rename, over a read-only target too, and leaves no
  // temporary file behind.
  ASSERT_FALSE(store.writeWholeFile(folder.at("settings\\config.ini"), "v1"));
  // Puts the same content back with the read-only attribute set, so the second writeWholeFile
  // meets a protected target.
  folder.write("settings\\config.ini", "v1", true);
  ASSERT_FALSE(store.writeWholeFile(folder.at("settings\\config.ini"), "v2"));
  EXPECT_EQ(folder.read("settings\\config.ini"), "v2");
  auto listed = folder.platform().files->listDirectory(folder.at("settings"));
  ASSERT_TRUE(listed);
  // A temporary file left by either call would make a second entry here.
  EXPECT_EQ(listed->size(), 1u);
}

TEST(WinFileStore, CreateDirectoriesMakesEveryMissingLevel) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  ASSERT_FALSE(store.createDirectories(folder.at("a\\б\\c")));
  EXPECT_NE(folder.attributes("a\\б\\c") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(store.createDirectories(folder.at("a\\б\\c")));  // present already: success
  EXPECT_FALSE(store.createDirectories(folder.path()));
  // A drive root cannot be created, so it must be recognised as present and not passed on as a
  // level to make.
  EXPECT_FALSE(store.createDirectories("C:\\"));

  folder.write("a\\file", "f");
  // The file blocks the way once as the last level and once in the middle. Both messages name the
  // whole path that was asked for, not the level at which the work stopped.
  for (std::string blocked : {folder.at("a\\file"), folder.at("a\\file\\below")}) {
    auto failed = store.createDirectories(blocked);
    ASSERT_TRUE(failed) << blocked;
    EXPECT_EQ(failed->message(), blocked + ": путь не является папкой");
    EXPECT_EQ(failed->kind(), ErrorKind::NotFound);
  }
}

// Every operation of the store on a path far beyond MAX_PATH.
TEST(WinFileStore, LongPathsWorkForEveryOperation) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  // Windows limits a single name to 255 units, so the length has to come from nesting: two names
  // of 150 and a separator make 301 units before the folder's own path is added.
  std::string deep = folder.at(testing::longName(150) + "\\" + testing::longName(150, 'y'));
  // The limit counts UTF-16 units, not UTF-8 bytes, so the length is measured on the wide form.
  ASSERT_GT(toWide(deep).size(), 280u);
  ASSERT_FALSE(store.createDirectories(deep + "\\" + testing::longName(100, 'z')));
  std::string file = deep + "\\" + testing::longName(100, 'z') + "\\данные.txt";
  ASSERT_FALSE(writeFile(store, file, "глубоко"));
  EXPECT_EQ(*store.readWholeFile(file), "глубоко");
  ASSERT_FALSE(store.setTimes(file, 0, int64_t{1600000000} * 1'000'000'000));
  EXPECT_TRUE(store.identity(file));
  EXPECT_TRUE(store.availableBytes(file));
  std::string moved = deep + "\\moved.txt";
  ASSERT_FALSE(store.rename(file, moved));
  EXPECT_EQ(*store.readWholeFile(moved), "глубоко");
  // Long paths come in extended form, their bases often not: both forms name the same places.
  for (const auto& [base, path] : std::vector<std::pair<std::string, std::string>>{
           {folder.path(), moved}, {folder.path(), "\\\\?\\" + moved}, {"\\\\?\\" + folder.path(), moved}}) {
    // The answer has two layers: an error when the question cannot be settled, otherwise a bool.
    // Both are checked, because a successful result may still say "outside".
    auto inside = store.staysInside(base, path);
    ASSERT_TRUE(inside) << inside.error().message();
    EXPECT_TRUE(*inside) << base << " / " << path;
  }
  ASSERT_FALSE(store.flushVolumesOf({moved}));
  auto privateFolder = store.createPrivateDirectory(deep, "priv-");
  ASSERT_TRUE(privateFolder) << privateFolder.error().message();
  // The private folder is still empty at this point, which remove requires of a folder.
  ASSERT_FALSE(store.remove(*privateFolder));
  ASSERT_FALSE(store.remove(moved));
  EXPECT_FALSE(store.readWholeFile(moved));
}

TEST(WinFileStore, AvailableBytesOfFoldersAndFiles) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  folder.write("f.txt", "x");
  // The Win32 query for free space takes a folder, so a path to a file must lead to the figure for
  // the place that holds it.
  for (std::string path : {folder.path(), folder.at("f.txt"), std::string("C:\\")}) {
    auto available = store.availableBytes(path);
    ASSERT_TRUE(available) << path << ": " << available.error().message();
    EXPECT_GT(*available, 0) << path;
  }
  EXPECT_EQ(store.availableBytes(folder.at("missing\\x")).error().kind(), ErrorKind::NotFound);
  // Through the generic check: an impossible requirement is a shortage with both figures.
  auto shortage = checkDiskSpace(store, folder.path(), folder.at("f.txt"), int64_t{1} << 62);
  ASSERT_TRUE(shortage);
  EXPECT_EQ(shortage->kind(), ErrorKind::NoSpace);
}

TEST(WinFileStore, PrivateFolderIsNewEachTimeAndClosedToOthers) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  auto first = store.createPrivateDirectory(folder.path(), "reg-");
  ASSERT_TRUE(first) << first.error().message();
  auto second = store.createPrivateDirectory(folder.path(), "reg-");
  ASSERT_TRUE(second) << second.error().message();
  // The same parent and prefix are used twice, so the difference must come from the part that the
  // store adds.
  EXPECT_NE(*first, *second);
  for (const auto& made : {*first, *second}) {
    EXPECT_EQ(parentPath(made), folder.path());
    EXPECT_EQ(baseName(made).rfind("reg-", 0), 0u) << made;
    // The prefix "reg-" has 4 characters, so a longer name proves that something was added to it.
    EXPECT_GT(baseName(made).size(), 4u);
    DWORD attributes = GetFileAttributesW(testing::wideOf(made).c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << made;
  }
  // Files inside are written as in any other folder.
  ASSERT_FALSE(store.writeWholeFile(joinPath(*first, "a.reg"), "data"));
  EXPECT_EQ(*store.readWholeFile(joinPath(*first, "a.reg")), "data");

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = testing::wideOf(*second);
  // On success dacl points into the block returned through descriptor. That block belongs to the
  // caller and must be freed with LocalFree, but not before the last use of dacl and of the
  // entries found through it.
  DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &descriptor);
  // Success with a null list is treated like a failure: in Windows a null DACL grants everyone
  // full access, the opposite of a private folder.
  if (rc != ERROR_SUCCESS || !dacl) {
    if (descriptor) LocalFree(descriptor);
    if (testing::runningUnderWine()) GTEST_SKIP() << "Wine keeps no access list for this folder (code " << rc << ")";
    FAIL() << "no access list: " << rc;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if (testing::runningUnderWine() && (control & SE_DACL_PROTECTED) == 0) {
    LocalFree(descriptor);
    GTEST_SKIP() << "Wine does not keep a folder's access list: it reports one made from the host's mode bits";
  }
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder must not inherit its parent's entries";
  // Exactly one entry means that no other account or group is named. The check is fatal because
  // the code below reads entry 0.
  ASSERT_EQ(dacl->AceCount, 1u);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  // The type is checked because SidStart is read below through the layout of an allow entry, and a
  // deny entry for the same user would otherwise look right.
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // TOKEN_USER is followed in the same buffer by the SID it points to. A SID takes at most 68
  // bytes, so 256 are enough without asking for the size first.
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  CloseHandle(token);
  // The entry stores its SID in place, beginning at the field SidStart, so the address of that
  // field is the address of the SID. The token's SID is a pointer into the user buffer instead.
  EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &ace->SidStart));
  // Freed here because ace points into this block and was last read in the comparison above.
  LocalFree(descriptor);

  // Unlike writeWholeFile, this call does not create a missing parent: it reports NotFound.
  auto missingParent = store.createPrivateDirectory(folder.at("missing"), "x-");
  ASSERT_FALSE(missingParent);
  EXPECT_EQ(missingParent.error().kind(), ErrorKind::NotFound);
}

// Files closed without a flush wait for flushVolumesOf; flushing them one by one (where the volume may not be
// flushed whole, as for a user without administrator rights and under Wine) must leave them as they were.
TEST(WinFileStore, FlushingVolumesKeepsFilesAsTheyWere) {
  WinTempFolder folder;
  const FileStore& store = *folder.platform().store;
  std::vector<std::string> targets;
  for (int i = 0; i < 3; ++i) {
    std::string target = folder.at("out\\file" + std::to_string(i) + ".txt");
    ASSERT_FALSE(store.createDirectories(folder.at("out")));
    // The first file is read-only. Flushing a single file needs a handle with write access, which
    // that attribute refuses, so this case shows whether the store can flush such a file and still
    // leave the attribute in place.
    auto file = ReplacingFile::create(store, target, i == 0 ? 0444 : 0644);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_FALSE(file->file().write("content " + std::to_string(i)));
    // The time is set on the temporary file, so the check at the end shows that it survives the
    // flush, the rename and the second flush.
    ASSERT_FALSE(file->finish(false, int64_t{1500000000} * 1'000'000'000));
    // The temporary file is flushed while still under its own name, then put in place.
    ASSERT_FALSE(store.flushVolumesOf({target}));
    // The target name comes into being with this call, so the flush just before it was given a
    // path that did not exist and still had to succeed.
    ASSERT_FALSE(file->commit());
    targets.push_back(target);
  }
  ASSERT_FALSE(store.flushVolumesOf(targets));
  for (int i = 0; i < 3; ++i) {
    std::string name = "out\\file" + std::to_string(i) + ".txt";
    EXPECT_EQ(folder.read(name), "content " + std::to_string(i));
    // The attribute is masked out and compared with the value for this index: set for file0, clear
    // for file1 and file2. A flush that lifted it and did not restore it would fail here.
    EXPECT_EQ(folder.attributes(name) & FILE_ATTRIBUTE_READONLY, i == 0 ? DWORD(FILE_ATTRIBUTE_READONLY) : 0u) << name;
    EXPECT_EQ((*store.openRead(folder.at(name)))->info()->modifiedNs, int64_t{1500000000} * 1'000'000'000) << name;
  }
  auto listed = folder.platform().files->listDirectory(folder.at("out"));
  ASSERT_TRUE(listed);
  // Three entries for three targets: no temporary file is left after the commits.
  EXPECT_EQ(listed->size(), 3u);
}

}  // namespace
}  // namespace ferrywise::platform::win
