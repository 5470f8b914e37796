// The receiving side's rules for a sender's rows: which a selection takes, where they may land, and what an
// archive names them. The rows are another PC's words, so the refusals matter as much as the places.
#include "nettransfer/received_rows.h"

#include <gtest/gtest.h>

namespace ferrywise::nettransfer {
namespace {

// Turns success and refusal into one string, so a table row can expect either a place or the exact
// reason; the "refused: " prefix keeps the two apart.
std::string outcome(const Result<std::string>& placed) {
  return placed ? *placed : "refused: " + placed.error().message();
}

// With no originalKey given, the row's key is its own relPath, as for an item served by itself.
// The remaining fields stay empty or zero, and no expectation here depends on them.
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
  // A tick matches whole path components: Pictures\Trip takes Pictures\Trip\1.jpg but not
  // Pictures\Trip2\1.jpg, though the text begins the same. A trailing backslash on the tick
  // changes nothing, and an empty selection takes no row. The AbsPath: and Registry: markers are
  // part of the match, so a plain D:\Games\Save does not take an AbsPath: row below that folder.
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

TEST(ReceivedRows, ProfileRowsStayInsideTheirFolderAndARefusalSaysWhy) {
  const std::string base = "C:\\Users\\Bob";
  struct Case {
    const char* relPath;
    std::string outcome;
  };
  // What counts is where the path ends up: Documents\..\Desktop\c.txt goes down, back up and stays
  // inside, while Documents\..\..\x climbs one level above the base. A dot alone resolves to the
  // base itself and is refused. Names must also suit Windows even when the path stays inside,
  // since a colon would address a stream of a.txt, NUL is a device and a final dot is normally
  // dropped by the system.
  const std::vector<Case> cases = {
      {"Documents\\a.txt", "C:\\Users\\Bob\\Documents\\a.txt"},
      {"Documents/sub/./b.txt", "C:\\Users\\Bob\\Documents\\sub\\b.txt"},
      {"Documents\\..\\Desktop\\c.txt", "C:\\Users\\Bob\\Desktop\\c.txt"},
      {"..\\Eve\\NTUSER.DAT", "refused: путь ведет за пределы папки"},
      {"Documents\\..\\..\\x", "refused: путь ведет за пределы папки"},
      {".", "refused: путь ведет за пределы папки"},
      {"", "refused: пустой путь"},
      {"D:x", "refused: путь указан относительно диска «D:»"},
      {"C:\\Windows\\evil.dll", "refused: путь не относительный"},
      {"\\\\server\\share\\x", "refused: путь не относительный"},
      {"\\Windows\\x", "refused: путь не относительный"},
      {"Documents\\a.txt:stream", "refused: недопустимый символ «:» в имени"},
      {"Documents\\a?.txt", "refused: недопустимый символ «?» в имени"},
      {"Documents\\NUL", "refused: зарезервированное имя устройства «NUL»"},
      {"Documents\\a.", "refused: имя оканчивается точкой или пробелом"},
      {"Documents\\a\x01.txt", "refused: путь содержит управляющий символ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    EXPECT_EQ(outcome(placeInFolder(base, c.relPath)), c.outcome);
  }
}

TEST(ReceivedRows, AbsoluteRowsNameOnlyPlainDrivePaths) {
  struct Case {
    std::string relPath;
    std::string outcome;
  };
  // This is stricter than the profile rule: . and .. are refused outright, even where
  // D:\Games\..\Windows\x.dll would stay on the drive. Slashes become backslashes and the drive
  // letter keeps its case. The 14 given with the NUL path counts AbsPath: (8), D:\a (4), the NUL
  // and b; without it the string would end before the NUL and read as the ordinary D:\a.
  const std::vector<Case> cases = {
      {"AbsPath:D:\\Games\\Save\\s1.dat", "D:\\Games\\Save\\s1.dat"},
      {"AbsPath:d:/Games/Save", "d:\\Games\\Save"},
      {"AbsPath:D:\\Games\\..\\Windows\\x.dll", "refused: путь ведет за пределы папки"},
      {"AbsPath:D:\\Games\\.\\x", "refused: путь ведет за пределы папки"},
      {"AbsPath:\\\\?\\C:\\x", "refused: путь не является полным путем на диске"},
      {"AbsPath:\\\\.\\PhysicalDrive0", "refused: путь не является полным путем на диске"},
      {"AbsPath:\\\\server\\share\\x", "refused: путь не является полным путем на диске"},
      {"AbsPath:D:relative", "refused: путь не является полным путем на диске"},
      {"AbsPath:D:\\", "refused: путь указывает на корень диска"},
      {"AbsPath:D:\\a:b", "refused: недопустимый символ «:» в имени"},
      {std::string("AbsPath:D:\\a\0b", 14), "refused: путь содержит управляющий символ"},
      {"Documents\\a.txt", "refused: путь не является абсолютным"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    EXPECT_EQ(outcome(absoluteRowTarget(c.relPath)), c.outcome);
  }
  // A registry row gives its key with the marker cut off; a row with nothing after the marker, or
  // with a line break in the key, is refused.
  EXPECT_EQ(outcome(registryRowKey("Registry:Software\\Vendor")), "Software\\Vendor");
  EXPECT_EQ(outcome(registryRowKey("Registry:")), "refused: пустое имя раздела реестра");
  EXPECT_EQ(outcome(registryRowKey("Registry:Software\\a\nb")), "refused: путь содержит управляющий символ");
}

TEST(ReceivedRows, ArchiveEntriesAreNamedAsALocalArchiveNamesThemAndNeverAsTheArchivesOwn) {
  struct Case {
    FileItemMetaData row;
    std::string tick;
    std::string entry;
  };
  // An absolute row is named from the last component of its tick downwards, so s1.dat under the
  // tick D:\Games\Save\sub becomes sub/s1.dat. A registry key becomes Registry/ plus its last
  // component and .reg, with a colon in it written as %3A. Reserved names are matched without
  // regard to letter case and against the finished entry: D:\registry\Run.reg is refused because
  // its tick turns it into registry/Run.reg.
  const std::vector<Case> cases = {
      {row("Documents\\a\\b.txt", "Documents"), "Documents", "Documents/a/b.txt"},
      {row("Registry:Software\\Vendor\\App"), "Registry:Software\\Vendor\\App", "Registry/App.reg"},
      {row("Registry:Software\\1C:Enterprise"), "Registry:Software\\1C:Enterprise", "Registry/1C%3AEnterprise.reg"},
      {row("AbsPath:D:\\Games\\Save\\sub\\s1.dat", "AbsPath:D:\\Games\\Save"), "AbsPath:D:\\Games\\Save",
       "Save/sub/s1.dat"},
      // Named by the folder the user ticked, not by the one the sender served.
      {row("AbsPath:D:\\Games\\Save\\sub\\s1.dat", "AbsPath:D:\\Games\\Save"), "AbsPath:D:\\Games\\Save\\sub",
       "sub/s1.dat"},
      {row("AbsPath:D:\\Games\\Save\\s1.dat"), "AbsPath:D:\\Games\\Save\\s1.dat", "s1.dat"},
      {row("..\\escape.txt"), "..", "refused: путь ведет за пределы папки"},
      {row("AbsPath:D:\\..\\x"), "AbsPath:D:\\..", "refused: путь ведет за пределы папки"},
      {row("Registry:"), "Registry:", "refused: пустое имя раздела реестра"},
      // A file must not pass for the manifest or for a registry export a restore imports.
      {row("manifest.json"), "manifest.json", "refused: имя manifest.json в архиве зарезервировано"},
      {row("MANIFEST.JSON"), "MANIFEST.JSON", "refused: имя MANIFEST.JSON в архиве зарезервировано"},
      {row("Registry\\Run.reg"), "Registry", "refused: имя Registry/Run.reg в архиве зарезервировано"},
      {row("AbsPath:D:\\registry\\Run.reg"), "AbsPath:D:\\registry",
       "refused: имя registry/Run.reg в архиве зарезервировано"},
  };
  for (const auto& c : cases) {
    // The trace needs the tick too, because the same row appears under two ticks and gets two
    // different names.
    SCOPED_TRACE(c.row.RelPath + " by " + c.tick);
    EXPECT_EQ(outcome(archiveEntryOf(c.row, c.tick)), c.entry);
  }
}

}  // namespace
}  // namespace ferrywise::nettransfer
