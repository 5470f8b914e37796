/*
 * Checks listFolderForDialog on a temporary drive: the tests lay out files, take the drive's file
 * system and compare the returned JSON or error text. Parents climb from a folder to the drive
 * root and from there to the empty path, which lists the drives themselves.
 */
#include "shell/folder_listing.h"

#include <gtest/gtest.h>

#include "support/temp_drive.h"

namespace ferrywise::shell {
namespace {

using ferrywise::testing::TempDrive;

TEST(FolderListing, EmptyPathListsDrives) {
  TempDrive drive;
  auto listing = listFolderForDialog(*drive.fileSystem('E'), "");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->dump(),
            R"({"path":"","parent":"","entries":[{"name":"E:\\","path":"E:\\","isDir":true,"size":0}]})");
}

TEST(FolderListing, FoldersComeFirstAndTheRootLeadsToTheDrives) {
  TempDrive drive;
  drive.writeFile("a.winbak", 3);
  drive.makeDir("Zeta");
  drive.makeDir("Alpha");
  drive.symlink("Alpha", "LinkToAlpha");
  drive.symlink("missing", "Dangling");
  auto files = drive.fileSystem();

  auto root = listFolderForDialog(*files, "C:/");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ((*root)["path"], "C:\\");
  EXPECT_EQ((*root)["parent"], "");
  std::vector<std::string> names;
  for (const auto& entry : (*root)["entries"]) names.push_back(entry["name"]);
  // Order goes by kind first, so a.winbak comes after Zeta. A link counts as what it points to,
  // which puts LinkToAlpha among the folders, and Dangling is left out because its target does not
  // exist.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "LinkToAlpha", "Zeta", "a.winbak"}));
  EXPECT_EQ((*root)["entries"][3]["size"], 3);
  EXPECT_EQ((*root)["entries"][3]["path"], "C:\\a.winbak");

  auto alpha = listFolderForDialog(*files, "C:\\Alpha\\");
  ASSERT_TRUE(alpha);
  EXPECT_EQ((*alpha)["parent"], "C:\\");
}

TEST(FolderListing, BadPathsAreErrors) {
  TempDrive drive;
  auto files = drive.fileSystem();
  auto missing = listFolderForDialog(*files, "C:\\missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("ошибка чтения C:\\missing: ", 0), 0u);
  EXPECT_FALSE(listFolderForDialog(*files, "relative\\path"));

  // A NUL would cut the host path at C:\ and list the drive's root instead.
  drive.makeDir("Alpha");
  // The explicit length 4 takes in C, the colon, the backslash and the NUL; from the bare literal
  // the string would stop at three characters and name the ordinary root.
  auto nul = listFolderForDialog(*files, std::string("C:\\\0", 4));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "недопустимый путь C:\\␀: путь содержит управляющий символ");
  auto device = listFolderForDialog(*files, "C:\\Alpha\\aux");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "недопустимый путь C:\\Alpha\\aux: зарезервированное имя устройства «aux»");
}

}  // namespace
}  // namespace ferrywise::shell
