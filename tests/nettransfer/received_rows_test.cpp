// The receiving side's rules for a sender's rows: which a selection takes, where they may land, and what an
// archive names them. The rows are another PC's words, so the refusals matter as much as the places.
#include "nettransfer/received_rows.h"

#include <gtest/gtest.h>

namespace ferrywise::nettransfer {
namespace {

FileItemMetaData row(std::string relPath, std::string originalKey = {}) {
  if (originalKey.empty()) originalKey = relPath;
  return {relPath, originalKey, "", 0, false};
}

TEST(ReceivedRows, ASelectionTakesItsRowsTheFilesBelowItAndNothingBeside) {
  struct Case {
    FileItemMetaData row;
    std::vector<std::string> selected;
    bool taken;
  };
  const std::vector<Case> cases = {
      {row("Documents"), {"Documents"}, true},
      {row("Documents\\a\\b.txt", "Documents"), {"Documents"}, true},
      // A ticked folder inside a served one takes the files below it, letter case aside.
      {row("Pictures\\Trip\\1.jpg", "Pictures"), {"pictures\\trip"}, true},
      {row("Pictures\\Trip\\1.jpg", "Pictures"), {"Pictures\\Trip\\"}, true},
      {row("Pictures\\Trip2\\1.jpg", "Pictures"), {"Pictures\\Trip"}, false},
      {row("Pictures\\Other.jpg", "Pictures"), {"Pictures\\Trip"}, false},
      {row("AbsPath:D:\\Games\\Save\\s1.dat", "AbsPath:D:\\Games\\Save"), {"AbsPath:D:\\Games\\Save"}, true},
      {row("Registry:Software\\Vendor"), {"Registry:Software\\Vendor"}, true},
      {row("Registry:Software\\Vendor"), {"Registry:Software\\Vend"}, false},
      {row("Documents"), {}, false},
      {row("documents\\A.TXT", "Documents"), {"Documents"}, true},
      // The sender's originalKey admits nothing: only the relPath, of the ticked path's own kind.
      {row("AbsPath:C:\\Windows\\System32\\evil.dll", "Documents"), {"Documents"}, false},
      {row("AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\evil.bat", "Documents"),
       {"Documents"},
       false},
      {row("Registry:Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Registry:Software\\Vendor"),
       {"Registry:Software\\Vendor"},
       false},
      {row("Registry:Software\\Vendor\\Sub"), {"Registry:Software\\Vendor"}, true},
      {row("AbsPath:D:\\Games\\Save\\s1.dat"), {"D:\\Games\\Save"}, false},
      {row("Games\\Save\\s1.dat"), {"AbsPath:Games\\Save"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.RelPath);
    EXPECT_EQ(rowIsSelected(c.row, c.selected), c.taken);
  }
  // Of two ticks that take a row, the deeper one names it.
  EXPECT_EQ(tickOf(row("Pictures\\Trip\\1.jpg", "Pictures"), {"Pictures", "Pictures\\Trip"}), "Pictures\\Trip");
}

TEST(ReceivedRows, ProfileRowsStayInsideTheirFolder) {
  const std::string base = "C:\\Users\\Bob";
  struct Case {
    const char* relPath;
    std::optional<std::string> place;
  };
  const std::vector<Case> cases = {
      {"Documents\\a.txt", "C:\\Users\\Bob\\Documents\\a.txt"},
      {"Documents/sub/./b.txt", "C:\\Users\\Bob\\Documents\\sub\\b.txt"},
      {"Documents\\..\\Desktop\\c.txt", "C:\\Users\\Bob\\Desktop\\c.txt"},
      {"..\\Eve\\NTUSER.DAT", std::nullopt},
      {"Documents\\..\\..\\x", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"C:\\Windows\\evil.dll", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"Documents\\a.txt:stream", std::nullopt},
      {"Documents\\CON", std::nullopt},
      {"Documents\\a\x01.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    EXPECT_EQ(placeInFolder(base, c.relPath), c.place);
  }
}

TEST(ReceivedRows, AbsoluteRowsNameOnlyPlainDrivePaths) {
  struct Case {
    std::string relPath;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"AbsPath:D:\\Games\\Save\\s1.dat", "D:\\Games\\Save\\s1.dat"},
      {"AbsPath:d:/Games/Save", "d:\\Games\\Save"},
      {"AbsPath:D:\\Games\\..\\Windows\\x.dll", std::nullopt},
      {"AbsPath:D:\\Games\\.\\x", std::nullopt},
      {"AbsPath:\\\\?\\C:\\x", std::nullopt},
      {"AbsPath:\\\\.\\PhysicalDrive0", std::nullopt},
      {"AbsPath:\\\\server\\share\\x", std::nullopt},
      {"AbsPath:D:relative", std::nullopt},
      {"AbsPath:D:\\", std::nullopt},
      {"AbsPath:D:\\a:b", std::nullopt},
      {std::string("AbsPath:D:\\a\0b", 14), std::nullopt},
      {"Documents\\a.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    EXPECT_EQ(absoluteRowTarget(c.relPath), c.target);
  }
  EXPECT_EQ(registryRowKey("Registry:Software\\Vendor"), "Software\\Vendor");
  EXPECT_EQ(registryRowKey("Registry:"), std::nullopt);
  EXPECT_EQ(registryRowKey("Registry:Software\\a\nb"), std::nullopt);
}

TEST(ReceivedRows, ArchiveEntriesAreNamedAsALocalArchiveNamesThem) {
  struct Case {
    FileItemMetaData row;
    std::optional<std::string> entry;
  };
  const std::vector<Case> cases = {
      {row("Documents\\a\\b.txt", "Documents"), "Documents/a/b.txt"},
      {row("Registry:Software\\Vendor\\App"), "Registry/App.reg"},
      {row("Registry:Software\\1C:Enterprise"), "Registry/1C%3AEnterprise.reg"},
      {row("AbsPath:D:\\Games\\Save\\sub\\s1.dat", "AbsPath:D:\\Games\\Save"), "Save/sub/s1.dat"},
      {row("AbsPath:D:\\Games\\Save\\s1.dat"), "s1.dat"},
      // A file that does not lie in the folder its row names is packed under its own name.
      {row("AbsPath:E:\\Other\\x.dat", "AbsPath:D:\\Games\\Save"), "x.dat"},
      {row("..\\escape.txt"), std::nullopt},
      {row("AbsPath:D:\\..\\x"), std::nullopt},
      {row("Registry:"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.RelPath);
    EXPECT_EQ(archiveEntryOf(c.row), c.entry);
  }
}

TEST(ReceivedRows, SelectionPathsAreTheDistinctOriginalKeysInManifestOrder) {
  std::vector<FileItemMetaData> rows = {row("Documents"), row("Documents\\a.txt", "Documents"),
                                        row("Registry:Software\\Vendor"), row("Documents\\b.txt", "Documents"),
                                        {"Desktop\\x.txt", "", "", 0, false}};
  EXPECT_EQ(selectionPathsOf(rows),
            (std::vector<std::string>{"Documents", "Registry:Software\\Vendor", "Desktop\\x.txt"}));
}

}  // namespace
}  // namespace ferrywise::nettransfer
