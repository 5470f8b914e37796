/*
 * Checks how a folder becomes a tree of TreeItem nodes with sizes, on a temporary drive.
 * buildDirectoryTreeSafe does the walk; BuildCustomFolderTree and findRootCustomFolders put a
 * cleaned path or a filter of system folders in front of it. Files add to the sizes but get no
 * node, and a subfolder without bytes is dropped, while the folder asked for is returned even when
 * empty. Most tests include bytes that must not count, so a broken rule shows up as a wrong total.
 * FaultFileSystem adds failures that a plain temporary folder cannot produce on demand.
 */
#include "scanner/directory_tree.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/win_path.h"
#include "support/fault_file_system.h"
#include "support/temp_drive.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::TempDrive;

// Looks at direct children only and returns the first match, or nullptr. The pointer refers into
// node.Children, so it is valid only while that list is unchanged and alive.
const TreeItem* childNamed(const TreeItem& node, std::string_view name) {
  for (const auto& child : node.Children) {
    if (child.Name == name) return &child;
  }
  return nullptr;
}

// Case is ignored and names starting with "cache" match, which takes in "cache.db" and
// "CACHESTORAGE". Other names must match as a whole: "metrics.txt" and "MyCache" do not.
TEST(IsBrowserCacheFolder, MatchesListedNamesAndCachePrefix) {
  for (const char* name : {"Cache", "GPUCache", "Cached Data", "cache.db", "Code Cache", "Metrics", "IndexedDB",
                           "Service Worker", "serviceworker", "Crashpad", "blob_storage", "Shared_Dictionary",
                           "DawnCache", "File System", "CACHESTORAGE"}) {
    // The spelling with a blank is the one entry of this list that must not match, although
    // "serviceworker" does. Blanks are thus significant and not stripped before comparing.
    bool expected = std::string_view(name) != "Service Worker";
    EXPECT_EQ(IsBrowserCacheFolder(name), expected) << name;
  }
  for (const char* name : {"MyCache", "Documents", "metrics.txt", "Caché"}) EXPECT_FALSE(IsBrowserCacheFolder(name)) << name;
}

TEST(DirectoryTree, SumsFilesAndKeepsOnlyFoldersWithBytes) {
  TempDrive drive;
  drive.writeFile("Users/u/Documents/Projects/2023/report.docx", 1000);
  drive.writeFile("Users/u/Documents/notes.txt", 24);
  drive.writeFile("Users/u/Documents/EmptyFiles/a.txt", 0);
  drive.makeDir("Users/u/Documents/EmptyFiles/Nested");
  drive.makeDir("Users/u/Documents/Nothing");
  auto files = drive.fileSystem();

  TreeItem tree = buildDirectoryTreeSafe(*files, "C:\\Users\\u", "C:\\Users\\u\\Documents", "Документы", "folder", 0,
                                         false);
  EXPECT_EQ(tree.ID, "Documents");
  EXPECT_EQ(tree.RelPath, "Documents");
  EXPECT_EQ(tree.Name, "Документы");
  // 1000 + 24 bytes; the zero-byte file in EmptyFiles adds nothing.
  EXPECT_EQ(tree.Size, 1024);
  EXPECT_EQ(tree.FormattedSize, "1.0 KB");
  EXPECT_TRUE(tree.IsSelected);
  // EmptyFiles and Nothing both total zero and are dropped, and notes.txt is a file, so only
  // Projects remains.
  ASSERT_EQ(tree.Children.size(), 1u);
  const TreeItem& projects = tree.Children[0];
  EXPECT_EQ(projects.Name, "Projects");
  EXPECT_EQ(projects.RelPath, "Documents\\Projects");
  EXPECT_EQ(projects.Category, "folder");
  ASSERT_EQ(projects.Children.size(), 1u);
  EXPECT_EQ(projects.Children[0].ID, "Documents\\Projects\\2023");
  EXPECT_TRUE(projects.Children[0].Children.empty());

  // The folder that would be dropped as a child is kept here because it is the one asked for. The
  // last argument true switches its path to the "AbsPath:" form, and the base no longer matters.
  TreeItem empty = buildDirectoryTreeSafe(*files, "C:\\", "C:\\Users\\u\\Documents\\EmptyFiles", "E", "appdata", 0,
                                          true);
  EXPECT_EQ(empty.Size, 0);
  EXPECT_EQ(empty.FormattedSize, "0 B");
  EXPECT_TRUE(empty.Children.empty());
  EXPECT_EQ(empty.RelPath, "AbsPath:C:\\Users\\u\\Documents\\EmptyFiles");
}

// Pins the depth limit from both sides. R has depth 0, so F1 to F11 each get a node; F11 at depth
// 11 gets its total in one sum, and F12 is not listed although its bytes count.
TEST(DirectoryTree, TwelveLevelChainStopsListingAtDepthEleven) {
  TempDrive drive;
  std::string chain = "R";
  for (int i = 1; i <= 12; ++i) chain.append("/F").append(std::to_string(i));
  drive.writeFile(chain + "/deep.bin", 300);
  // Below depth 10 nothing is filtered: a cache folder deep down still counts.
  drive.writeFile(chain + "/Cache/c.bin", 12);
  auto files = drive.fileSystem();

  TreeItem root = buildDirectoryTreeSafe(*files, "C:\\", "C:\\R", "R", "folder", 0, true);
  const TreeItem* node = &root;
  // 300 bytes of deep.bin plus 12 from the cache folder beside it. If the filter also applied
  // below the limit, this would be 300.
  EXPECT_EQ(node->Size, 312);
  for (int level = 1; level <= 11; ++level) {
    ASSERT_EQ(node->Children.size(), 1u) << "level " << level;
    // Goes one level down. The ASSERT above must come first, since Children[0] exists only when
    // the list is not empty.
    node = &node->Children[0];
    EXPECT_EQ(node->Name, std::string("F").append(std::to_string(level)));
    EXPECT_EQ(node->Size, 312) << node->Name;
  }
  EXPECT_TRUE(node->Children.empty()) << "F11 sits at depth 11 and is summed whole";
  std::string expectedPath = "AbsPath:C:\\R";
  for (int i = 1; i <= 11; ++i) expectedPath.append("\\F").append(std::to_string(i));
  EXPECT_EQ(node->RelPath, expectedPath);
}

TEST(DirectoryTree, CacheNamesAreSkippedEverywhereAbove) {
  TempDrive drive;
  drive.writeFile("Data/Profile/Cache/big.bin", 5000);
  drive.writeFile("Data/Profile/GPUCache/x", 100);
  drive.writeFile("Data/Profile/Cached Data/x", 100);
  drive.writeFile("Data/Profile/Metrics/x", 100);
  // A plain file, not a folder: the cache names filter files as well.
  drive.writeFile("Data/Profile/cache.db", 100);
  drive.writeFile("Data/Profile/Bookmarks", 10);
  // Holds nothing but cache bytes, so Other totals zero and vanishes from the tree.
  drive.writeFile("Data/Other/Cache/x", 100);
  auto files = drive.fileSystem();

  TreeItem tree = buildDirectoryTreeSafe(*files, "C:\\", "C:\\Data", "Data", "appdata", 0, true);
  EXPECT_EQ(tree.Size, 10);
  ASSERT_EQ(tree.Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Name, "Profile");
  EXPECT_TRUE(tree.Children[0].Children.empty());
}

// The three links cover a loop back to the parent, a second name for a file and a missing target.
// Following the first could recurse, and counting the second would give 20 bytes instead of 10.
TEST(DirectoryTree, LinksAreNeverFollowed) {
  TempDrive drive;
  drive.writeFile("Data/real/file.bin", 10);
  drive.symlink(drive.hostPath("Data"), "Data/loop");
  drive.symlink(drive.hostPath("Data/real/file.bin"), "Data/alias.bin");
  drive.symlink("nowhere", "Data/dangling");
  auto files = drive.fileSystem();

  TreeItem tree = buildDirectoryTreeSafe(*files, "C:\\", "C:\\Data", "Data", "folder", 0, true);
  EXPECT_EQ(tree.Size, 10);
  ASSERT_EQ(tree.Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Name, "real");
}

TEST(DirectoryTree, UnlistablePathsTakeTheirOwnStatus) {
  TempDrive drive;
  drive.writeFile("single.bin", 77);
  auto files = drive.fileSystem();

  // A file cannot be listed, so the size comes from the path's own status: 77 bytes and no
  // children.
  TreeItem file = buildDirectoryTreeSafe(*files, "C:\\", "C:\\single.bin", "f", "folder", 0, true);
  EXPECT_EQ(file.Size, 77);
  EXPECT_TRUE(file.Children.empty());

  // A missing folder, a drive that is not mapped, an empty path and a network share all end as an
  // empty node rather than an error.
  for (const char* path : {"C:\\missing", "Q:\\nowhere", "", "\\\\server\\share"}) {
    TreeItem missing = buildDirectoryTreeSafe(*files, "C:\\", path, "m", "folder", 0, false);
    EXPECT_EQ(missing.Size, 0) << path;
    EXPECT_EQ(missing.FormattedSize, "0 B") << path;
    EXPECT_TRUE(missing.Children.empty()) << path;
  }
  // A folder that cannot be made relative to the base gets an empty selection path.
  EXPECT_EQ(buildDirectoryTreeSafe(*files, "D:\\base", "C:\\single.bin", "x", "folder", 0, false).RelPath, "");
}

TEST(DirectoryTree, UnreadableSubfolderCountsAsEmpty) {
  TempDrive drive;
  drive.writeFile("Data/open/a", 5);
  drive.writeFile("Data/locked/b", 5);
  ferrywise::testing::FaultFileSystem files(drive.fileSystem());
  // The failure stays local: the 5 bytes in the other folder still count, and the locked folder is
  // dropped like one with no bytes.
  files.unlistable = {"C:\\Data\\locked"};
  TreeItem tree = buildDirectoryTreeSafe(files, "C:\\", "C:\\Data", "Data", "folder", 0, true);
  EXPECT_EQ(tree.Size, 5);
  EXPECT_EQ(tree.Children.size(), 1u);
}

TEST(DirectoryTree, HostNamesWithBackslashesAreNeitherWalkedNorCounted) {
  TempDrive drive;
  drive.writeFile("Loop/real/a.bin", 7);
  // Legal on the host, impossible on Windows; split as a path they would lead up or sideways.
  drive.writeFile("Loop/..\\Loop/b.bin", 1000);
  drive.writeFile("Loop/x\\..\\real/c.bin", 1000);
  TreeItem tree = BuildCustomFolderTree(*drive.fileSystem(), "C:\\Loop");
  EXPECT_EQ(tree.Size, 7);
  ASSERT_EQ(tree.Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Name, "real");
}

TEST(RootCustomFolders, OffersNonSystemFoldersEvenWhenEmpty) {
  TempDrive drive;
  // The names are compared without regard to case, and numbered copies such as "Windows.old.000"
  // are covered along with the plain name.
  for (const char* name : {"Windows", "Program Files", "Program Files (x86)", "ProgramData", "Users", "$Recycle.Bin",
                           "$WinREAgent", "System Volume Information", "PerfLogs", "Recovery", "MSOCache",
                           "Config.Msi", "Documents and Settings", "Boot", "Windows.old.000", "WINDOWS.OLD"}) {
    drive.makeDir(std::string("old/") + name);
  }
  // Empty, yet still offered with "0 B". This differs from the ordinary walk, where an empty
  // subfolder is dropped.
  drive.makeDir("old/Games");
  drive.writeFile("old/Projects/A/code.cpp", 2048);
  // A loose file in the root belongs to no folder, so its 4096 bytes must not appear in the
  // group's total of 2048.
  drive.writeFile("old/pagefile.sys", 4096);
  auto files = drive.fileSystem('D');

  TreeItem group = findRootCustomFolders(*files, "D:\\old");
  EXPECT_EQ(group.ID, "root_custom_folders");
  EXPECT_EQ(group.Name, "Пользовательские папки в корне диска (D:\\old\\)");
  EXPECT_EQ(group.Category, "folder");
  EXPECT_EQ(group.RelPath, "");
  ASSERT_EQ(group.Children.size(), 2u);
  EXPECT_EQ(group.Children[0].Name, "Games (D:\\old\\Games)");
  EXPECT_EQ(group.Children[0].RelPath, "AbsPath:D:\\old\\Games");
  EXPECT_EQ(group.Children[0].FormattedSize, "0 B");
  EXPECT_EQ(group.Children[1].Name, "Projects (D:\\old\\Projects)");
  ASSERT_NE(childNamed(group.Children[1], "A"), nullptr);
  EXPECT_EQ(childNamed(group.Children[1], "A")->RelPath, "AbsPath:D:\\old\\Projects\\A");
  EXPECT_EQ(group.Size, 2048);
  EXPECT_EQ(group.FormattedSize, "2.0 KB");
}

// A group without children keeps an empty FormattedSize, not "0 B". An empty root is taken as C:\,
// which the group's name shows.
TEST(RootCustomFolders, EmptyOrUnreadableRootGivesAnEmptyGroup) {
  TempDrive drive;
  drive.makeDir("Windows");
  auto files = drive.fileSystem();
  for (const char* root : {"", "C:\\", "C:\\nothing"}) {
    TreeItem group = findRootCustomFolders(*files, root);
    EXPECT_TRUE(group.Children.empty()) << root;
    EXPECT_EQ(group.Size, 0);
    EXPECT_EQ(group.FormattedSize, "");
  }
  EXPECT_EQ(findRootCustomFolders(*files, "").Name, "Пользовательские папки в корне диска (C:\\)");
}

TEST(CustomFolderTree, CleansTheChosenPath) {
  TempDrive drive;
  drive.writeFile("Data/Sub/x.bin", 1536);
  auto files = drive.fileSystem();

  // All four spellings lead to C:\Data. The last one passes through a Temp folder that this drive
  // does not have, so the path is resolved as text and not by visiting each element.
  for (const char* chosen : {"C:\\Data\\", "C:/Data", "C:\\\\Data\\.", "C:\\Temp\\..\\Data"}) {
    TreeItem tree = BuildCustomFolderTree(*files, chosen);
    EXPECT_EQ(tree.RelPath, "AbsPath:C:\\Data") << chosen;
    EXPECT_EQ(tree.ID, tree.RelPath);
    EXPECT_EQ(tree.Name, "Пользовательская папка: C:\\Data") << chosen;
    EXPECT_EQ(tree.Category, "folder");
    EXPECT_EQ(tree.FormattedSize, "1.5 KB") << chosen;
    ASSERT_EQ(tree.Children.size(), 1u);
    EXPECT_EQ(tree.Children[0].RelPath, "AbsPath:C:\\Data\\Sub");
  }
  // Windows drops a trailing dot of an element, so the folder is still found and sized.
  TreeItem dotted = BuildCustomFolderTree(*files, "C:\\Data.");
  // The dot stays in the selection path; only access to the folder ignores it.
  EXPECT_EQ(dotted.RelPath, "AbsPath:C:\\Data.");
  EXPECT_EQ(dotted.Size, 1536);
}

}  // namespace
}  // namespace ferrywise::scanner

namespace ferrywise::scanner {
namespace {

// Sets three failures side by side: a file that disappears, one marked as unsized and a folder
// that cannot be listed. None of them may stop the walk.
TEST(DirectoryTree, VanishedFilesAndUnlistableFoldersCountNothing) {
  TempDrive drive;
  drive.writeFile("Data/keep.bin", 10);
  drive.writeFile("Data/gone.bin", 1000);
  drive.writeFile("Data/late.bin", 5);
  drive.writeFile("Data/Locked/inside.bin", 1000);
  drive.writeFile("Data/Open/x.bin", 3);
  ferrywise::testing::FaultFileSystem files(drive.fileSystem());
  files.unlistable = {"C:\\Data\\Locked"};
  files.vanishing = {"gone.bin"};
  files.unsized = {"late.bin"};

  TreeItem tree = buildDirectoryTreeSafe(files, "C:\\", "C:\\Data", "Data", "folder", 0, true);
  // 10 from keep.bin, 5 from late.bin and 3 from Open. The unsized file still counts in full,
  // while gone.bin and Locked add nothing of their 1000 bytes each.
  EXPECT_EQ(tree.Size, 18);
  ASSERT_EQ(tree.Children.size(), 1u) << "the unreadable folder has no bytes and is left out";
  EXPECT_EQ(tree.Children[0].Name, "Open");

  TreeItem locked = buildDirectoryTreeSafe(files, "C:\\", "C:\\Data\\Locked", "L", "folder", 0, true);
  EXPECT_EQ(locked.Size, 0) << "a folder's own status reports no size";
  EXPECT_TRUE(locked.Children.empty());
}

}  // namespace
}  // namespace ferrywise::scanner
