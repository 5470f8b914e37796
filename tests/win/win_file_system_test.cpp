// Listing and status through the Win32 file functions: sizes and types, UTF-8 order, long paths, links.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/win/win_file_system.h"
#include "support/win_temp_folder.h"

namespace ferrywise::platform::win {
namespace {

using testing::WinTempFolder;

// Keeps the order of the listing, so comparing the result with a vector checks the sorting
// together with the names.
std::vector<std::string> namesOf(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(WinFileSystem, ListsEntriesWithTypesAndSizesInUtf8ByteOrder) {
  WinTempFolder folder;
  // U+FF21 sorts after U+1F600 in UTF-16 (a surrogate is below it) but before it in UTF-8 (EF < F0).
  folder.write("\xEF\xBC\xA1.txt", "1");
  folder.write("\xF0\x9F\x98\x80.txt", "22");
  folder.write("Отчёт.docx", std::string(70000, 'r'));
  folder.write("b.bin", "");
  folder.write("A.txt", "abc");
  folder.makeFolder("Папка");
  folder.write("Папка\\inner.txt", "not listed at this level");

  auto listed = folder.platform().files->listDirectory(folder.path());
  ASSERT_TRUE(listed) << listed.error().message();
  // The order follows the first differing byte: 41 for "A", 62 for "b", D0 9E for "О", D0 9F for
  // "П", then EF and F0. Upper case therefore comes before lower case, and the folder is sorted
  // among the files, not ahead of them.
  EXPECT_EQ(namesOf(*listed), (std::vector<std::string>{"A.txt", "b.bin", "Отчёт.docx", "Папка", "\xEF\xBC\xA1.txt",
                                                        "\xF0\x9F\x98\x80.txt"}));
  struct Expected {
    EntryType type;
    int64_t size;
  };
  // Listed in the same order as the names above, since the loop pairs the two by index. A folder
  // has size 0.
  const Expected expected[] = {{EntryType::File, 3},        {EntryType::File, 0}, {EntryType::File, 70000},
                               {EntryType::Directory, 0},   {EntryType::File, 1}, {EntryType::File, 2}};
  for (size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].type, expected[i].type) << (*listed)[i].name;
    EXPECT_EQ((*listed)[i].size, expected[i].size) << (*listed)[i].name;
    EXPECT_TRUE((*listed)[i].sizeKnown) << (*listed)[i].name;
  }
}

TEST(WinFileSystem, StatusOfFilesFoldersAndWhatIsNotThere) {
  WinTempFolder folder;
  folder.write("dir\\file.txt", "12345");
  const FileSystem& files = *folder.platform().files;

  struct Case {
    std::string path;
    EntryType type;
    int64_t size;
  };
  const Case cases[] = {
      {folder.at("dir\\file.txt"), EntryType::File, 5},
      {folder.at("DIR\\FILE.TXT"), EntryType::File, 5},  // case-blind, as Windows finds names
      {folder.at("dir/file.txt"), EntryType::File, 5},
      {folder.at("dir"), EntryType::Directory, 0},
      {folder.at("dir") + "\\", EntryType::Directory, 0},
      {folder.at("dir\\..\\dir\\file.txt"), EntryType::File, 5},
      {folder.at("dir\\file.txt."), EntryType::File, 5},  // Win32 drops a trailing dot
  };
  for (const auto& c : cases) {
    // None of these paths contains a link, so status and linkStatus must give the same answer for
    // each of them.
    for (bool follow : {false, true}) {
      auto got = follow ? files.status(c.path) : files.linkStatus(c.path);
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(got->type, c.type) << c.path;
      EXPECT_EQ(got->size, c.size) << c.path;
    }
  }

  // Missing entries, and a file used as a folder, are "not found" with the stand-in's words.
  for (std::string missing : {folder.at("nothing"), folder.at("nothing\\below"), folder.at("dir\\file.txt\\below")}) {
    auto got = files.status(missing);
    ASSERT_FALSE(got) << missing;
    // Windows has separate codes for a missing last name and for a path that breaks off earlier.
    // Both must arrive here as NotFound.
    EXPECT_EQ(got.error().kind(), ErrorKind::NotFound) << missing;
    EXPECT_EQ(got.error().message().rfind(missing + ": ", 0), 0u) << got.error().message();
    auto listed = files.listDirectory(missing);
    ASSERT_FALSE(listed) << missing;
    EXPECT_EQ(listed.error().kind(), ErrorKind::NotFound) << missing;
  }
  // Here the path exists but is a file, so the message differs from the one for a missing path.
  auto notFolder = files.listDirectory(folder.at("dir\\file.txt"));
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().message(), folder.at("dir\\file.txt") + ": путь не является папкой");
  auto gone = files.status(folder.at("nothing"));
  EXPECT_EQ(gone.error().message(), folder.at("nothing") + ": не удается найти указанный файл или папку");
}

// The detection of old installations puts the newest first by this time.
TEST(WinFileSystem, StatusGivesTheLastWriteTime) {
  WinTempFolder folder;
  folder.makeFolder("Windows.old");
  HANDLE handle = CreateFileW(testing::wideOf(folder.at("Windows.old")).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // 2020-01-01 00:00:00 UTC in 100-nanosecond ticks from 1601.
  constexpr uint64_t kTicks = 132223104000000000ULL;
  FILETIME written{static_cast<DWORD>(kTicks & 0xFFFFFFFF), static_cast<DWORD>(kTicks >> 32)};
  BOOL set = SetFileTime(handle, nullptr, nullptr, &written);
  CloseHandle(handle);
  ASSERT_TRUE(set);

  auto status = folder.platform().files->status(folder.at("Windows.old"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(status->modified.time_since_epoch()).count(), 1577836800);
}

TEST(WinFileSystem, EmptyFolderListsNothing) {
  WinTempFolder folder;
  folder.makeFolder("empty");
  auto listed = folder.platform().files->listDirectory(folder.at("empty"));
  ASSERT_TRUE(listed) << listed.error().message();
  // Windows reports "." and ".." even for an empty folder, so an empty result also shows that the
  // listing leaves them out.
  EXPECT_TRUE(listed->empty());
}

// Beyond MAX_PATH (260 UTF-16 units) the plain form fails; every call here must use the extended one.
TEST(WinFileSystem, PathsLongerThanMaxPathListAndAnswer) {
  WinTempFolder folder;
  // Three names of 120, 120 and 90 with two separators make 332 units before the folder's own path
  // is added, while each name stays below the limit of 255 for a single one.
  std::string deep = folder.at(testing::longName(120) + "\\" + testing::longName(120, 'y') + "\\" + testing::longName(90, 'z'));
  ASSERT_GT(toWide(deep).size(), 300u);
  // write takes a path relative to the temporary folder, so the folder's path and the separator
  // after it are cut off: hence size() + 1.
  folder.write(deep.substr(folder.path().size() + 1) + "\\файл.txt", "long");

  const FileSystem& files = *folder.platform().files;
  auto listed = files.listDirectory(deep);
  ASSERT_TRUE(listed) << listed.error().message();
  // Fatal, because the lines below read entry 0.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "файл.txt");
  EXPECT_EQ((*listed)[0].size, 4);
  auto status = files.status(deep + "\\файл.txt");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->size, 4);
  auto parent = files.linkStatus(deep);
  ASSERT_TRUE(parent) << parent.error().message();
  EXPECT_EQ(parent->type, EntryType::Directory);
}

// A link is reported as a link by the listing and linkStatus and followed only by status; staysInside sees it.
TEST(WinFileSystem, LinksAreReportedAndNotFollowed) {
  WinTempFolder folder;
  folder.write("target\\inside.txt", "1234567");
  folder.write("file.txt", "12");
  if (!testing::makeLink(folder.at("folder-link"), folder.at("target"), true)) {
    GTEST_SKIP() << "no kind of folder link can be made here";
  }
  // Windows may allow folder links and still refuse file links, which can need a special right. A
  // failure here drops just the checks on the file link, while the folder link is required for the
  // whole test.
  bool fileLink = testing::makeLink(folder.at("file-link"), folder.at("file.txt"), false);
  const FileSystem& files = *folder.platform().files;

  auto listed = files.listDirectory(folder.path());
  ASSERT_TRUE(listed) << listed.error().message();
  for (const auto& entry : *listed) {
    if (entry.name == "folder-link" || (entry.name == "file-link" && fileLink)) {
      EXPECT_EQ(entry.type, EntryType::Symlink) << entry.name;
      // The size is that of the link entry, not of its target: file.txt has 2 bytes, yet its link
      // is listed with 0.
      EXPECT_EQ(entry.size, 0) << entry.name;
    }
  }
  auto link = files.linkStatus(folder.at("folder-link"));
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(link->type, EntryType::Symlink);
  auto followed = files.status(folder.at("folder-link"));
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->type, EntryType::Directory);
  // A link in the middle of a path is passed through on the way to the file, so the 7 bytes of
  // target\inside.txt are found.
  auto through = files.status(folder.at("folder-link\\inside.txt"));
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_EQ(through->size, 7);

  if (fileLink) {
    auto file = files.linkStatus(folder.at("file-link"));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->type, EntryType::Symlink);
    auto target = files.status(folder.at("file-link"));
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->type, EntryType::File);
    EXPECT_EQ(target->size, 2);
  }

  const FileStore& store = *folder.platform().store;
  struct Case {
    std::string path;
    bool inside;
  };
  // What counts is whether the way below the base passes a link, not where it ends: folder-link
  // leads to "target", which lies inside the base, and is still outside. Names that do not exist
  // yet are judged by the part that does, so target\not-yet\deeper.txt is inside, while
  // FOLDER-LINK\new.txt meets the link despite its spelling. ".." is resolved before the
  // comparison with the base.
  const Case cases[] = {
      {folder.at("target\\inside.txt"), true},
      {folder.at("target\\not-yet\\deeper.txt"), true},
      {folder.at("folder-link"), false},
      {folder.at("folder-link\\inside.txt"), false},
      {folder.at("FOLDER-LINK\\new.txt"), false},
      {folder.path(), true},
      {folder.at("..\\elsewhere"), false},
  };
  for (const auto& c : cases) {
    auto inside = store.staysInside(folder.path(), c.path);
    // "Outside" is a normal answer, not an error, so the first check is about the call and the
    // second about its value.
    ASSERT_TRUE(inside) << c.path << ": " << inside.error().message();
    EXPECT_EQ(*inside, c.inside) << c.path;
  }
  // The base itself may be reached through a link: only what lies below it counts.
  auto base = store.staysInside(folder.at("folder-link"), folder.at("folder-link\\inside.txt"));
  ASSERT_TRUE(base) << base.error().message();
  // The same path was outside when measured from the temporary folder. Here the link belongs to
  // the base, and inside.txt below it is an ordinary file.
  EXPECT_TRUE(*base);
}

}  // namespace
}  // namespace ferrywise::platform::win
