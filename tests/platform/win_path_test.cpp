/*
 * Pins down Windows path handling on plain text: cleaning, splitting, joining, comparing, moving
 * paths between installations and refusing names Windows cannot hold. Most tests walk a table of
 * inputs and expected results and print the input when a row fails. The two check functions return
 * an error for a bad path and nothing for a good one, which is why acceptance tests as false.
 */
#include "platform/win_path.h"

#include <gtest/gtest.h>

#include <optional>

namespace ferrywise::platform {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(WinPath, CleanFoldsSeparatorsDotsAndRoots) {
  // A ".." at a root is dropped, but one that leads a relative path must stay: in a\..\..\b the
  // first cancels a and the second remains, giving ..\b. A bare C: becomes C:. because it names
  // the current folder of that drive, not its root. The dot of Data. belongs to the name and is
  // kept.
  const TextCase cases[] = {
      {"", "."},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"c:/", "c:\\"},
      {"C:\\Users\\", "C:\\Users"},
      {"C:\\\\Users\\\\\\Bob", "C:\\Users\\Bob"},
      {"C:/Users/Bob/", "C:\\Users\\Bob"},
      {"C:\\Users\\.\\Bob\\.", "C:\\Users\\Bob"},
      {"C:\\Users\\..\\..\\..\\Data", "C:\\Data"},
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"a\\..\\..\\b", "..\\b"},
      {"..\\a\\", "..\\a"},
      {".\\", "."},
      {"\\Users\\Bob\\", "\\Users\\Bob"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"//server/share/dir/../x", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"C:\\Data.\\x", "C:\\Data.\\x"},
      // Paths that are clean already come back as they are; those that only look so are cleaned.
      {"C:\\Users\\Bob\\Отчёт 2025.txt", "C:\\Users\\Bob\\Отчёт 2025.txt"},
      {"C:\\Users\\Bob\\..", "C:\\Users"},
      {"C:\\Users\\.\\Bob", "C:\\Users\\Bob"},
      {"C:\\Users\\Bob/x", "C:\\Users\\Bob\\x"},
      {"C:\\\\Users", "C:\\Users"},
      {"C:\\..", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.input), c.expected) << c.input;
}

TEST(WinPath, ParentBaseAndVolume) {
  struct Case {
    std::string path, parent, base, volume;
  };
  const Case cases[] = {
      {"C:\\Users\\Bob", "C:\\Users", "Bob", "C:"},
      {"C:\\Users\\Bob\\", "C:\\Users\\Bob", "Bob", "C:"},
      {"C:\\Users", "C:\\", "Users", "C:"},
      {"C:\\", "C:\\", "\\", "C:"},
      {"Bob", ".", "Bob", ""},
      {"", ".", ".", ""},
      {"\\\\server\\share\\dir", "\\\\server\\share\\", "dir", "\\\\server\\share"},
      {"\\\\server\\share", "\\\\server\\share", "\\", "\\\\server\\share"},
      {"D:/Windows.old/Users", "D:\\Windows.old", "Users", "D:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(volumeName(c.path), c.volume) << c.path;
  }
}

TEST(WinPath, LastElementAndSeparatorForms) {
  struct Case {
    std::string path, last, slashes, backslashes;
  };
  // These three clean nothing, so C:\..\x. keeps its dots, and a path that ends in a separator has
  // an empty last element, unlike baseName.
  const Case cases[] = {
      {"Registry/App.reg", "App.reg", "Registry/App.reg", "Registry\\App.reg"},
      {"a\\b/c.txt", "c.txt", "a/b/c.txt", "a\\b\\c.txt"},
      {"plain", "plain", "plain", "plain"},
      {"folder\\", "", "folder/", "folder\\"},
      {"C:\\..\\x.", "x.", "C:/../x.", "C:\\..\\x."},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastElement(c.path), c.last) << c.path;
    EXPECT_EQ(withSlashes(c.path), c.slashes) << c.path;
    EXPECT_EQ(withBackslashes(c.path), c.backslashes) << c.path;
  }
}

TEST(WinPath, OldInstallationPathsMoveToTheSystemDrive) {
  struct Case {
    std::string path, root, systemDrive;
    std::optional<std::string> expected;
  };
  // The root is matched by whole elements, ignoring case, and replaced by the drive:
  // D:\Windows.old\Games\Save becomes C:\Games\Save. Windows.old.000 merely begins with the root's
  // name and gives no result. Neither does D:\Windows.old\..\x, which cleans to D:\x outside the
  // root. An empty drive falls back to C:.
  const Case cases[] = {
      {"D:\\Windows.old\\Games\\Save", "D:\\Windows.old", "C:", "C:\\Games\\Save"},
      {"d:\\windows.OLD\\games", "D:\\Windows.old\\", "", "C:\\games"},
      {"D:\\Windows.old", "D:\\Windows.old", "E:", "E:\\"},
      {"D:\\Users\\Anna", "D:\\", "C:\\", "C:\\Users\\Anna"},
      {"D:\\Windows.old.000\\x", "D:\\Windows.old", "C:", std::nullopt},
      {"D:\\Windows.old\\..\\x", "D:\\Windows.old", "C:", std::nullopt},
      {"E:\\Data", "D:\\Windows.old", "C:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(onSystemDrive(c.path, c.root, c.systemDrive), c.expected) << c.path;

  // The root is what stands above Users, found whatever its case; without a volume or a Users
  // folder the answer is empty.
  const TextCase profiles[] = {
      {"D:\\Windows.old\\Users\\Anna", "D:\\Windows.old"},
      {"D:\\USERS\\Anna", "D:\\"},
      {"\\Users\\Anna", ""},
      {"E:\\Backup\\Anna", ""},
  };
  for (const auto& c : profiles) EXPECT_EQ(installationRoot(c.input), c.expected) << c.input;

  // Here the folder name itself decides, with a numbered suffix such as .001 allowed. Something
  // must follow it, so D:\Data\Windows.old gives nothing, and MyWindows.old is another name.
  const TextCase named[] = {
      {"D:\\Windows.old\\Users\\Bob", "D:\\Windows.old"},
      {"E:\\x\\windows.OLD.001\\ProgramData\\App", "E:\\x\\windows.OLD.001"},
      {"D:/Windows.old/a", "D:\\Windows.old"},
      {"D:\\Data\\Windows.old", ""},
      {"D:\\Data\\MyWindows.old\\x", ""},
  };
  for (const auto& c : named) EXPECT_EQ(windowsOldRoot(c.input), c.expected) << c.input;

  EXPECT_EQ(systemDriveRoot(""), "C:\\");
  EXPECT_EQ(systemDriveRoot("D:"), "D:\\");
  EXPECT_EQ(systemDriveRoot("D:\\"), "D:\\");
}

TEST(WinPath, AbsoluteTest) {
  EXPECT_TRUE(isAbsolutePath("C:\\"));
  EXPECT_TRUE(isAbsolutePath("c:/x"));
  EXPECT_TRUE(isAbsolutePath("\\\\server\\share\\x"));
  EXPECT_TRUE(isAbsolutePath("\\\\?\\C:\\x"));
  // A drive without a separator depends on that drive's current folder, and \x below depends on
  // the current drive.
  EXPECT_FALSE(isAbsolutePath("C:"));
  EXPECT_FALSE(isAbsolutePath("C:x"));
  EXPECT_FALSE(isAbsolutePath("\\x"));
  EXPECT_FALSE(isAbsolutePath("x\\y"));
  EXPECT_FALSE(isAbsolutePath(""));
}

TEST(WinPath, JoinCleansAndKeepsRoots) {
  EXPECT_EQ(joinPath("C:\\", "Users"), "C:\\Users");
  EXPECT_EQ(joinPath("C:\\Data\\", "x"), "C:\\Data\\x");
  EXPECT_EQ(joinPath("C:\\Data", "..\\x"), "C:\\x");
  // No separator goes in after a bare drive, since C:\x would be a different place from C:x.
  EXPECT_EQ(joinPath("C:", "x"), "C:x");
  EXPECT_EQ(joinPath("", "x"), "x");
  EXPECT_EQ(joinPath("C:\\a", ""), "C:\\a");
  // Plain joining would leave two leading backslashes and turn a rooted path into a network one.
  EXPECT_EQ(joinPath("\\", "\\server\\share"), "\\server\\share");
  EXPECT_EQ(joinPath("C:\\Users", "Bob", "Documents"), "C:\\Users\\Bob\\Documents");
}

TEST(WinPath, RelativeComparesCaseBlind) {
  struct Case {
    std::string base, target, expected;
  };
  // Shared leading elements are dropped ignoring case, then each element left in the base becomes
  // one ".." step: from C:\a\b\c to C:\a two are left, giving two steps up.
  const Case cases[] = {
      {"C:\\Users\\u", "C:\\Users\\u\\Documents\\A", "Documents\\A"},
      {"C:\\Users\\U", "c:\\users\\u\\Documents", "Documents"},
      {"C:\\Users\\u", "C:\\Users\\u", "."},
      {"C:\\Users\\u\\", "C:\\Users\\u\\x", "x"},
      {"C:\\Users\\u", "C:\\Users\\v\\x", "..\\v\\x"},
      {"C:\\a\\b\\c", "C:\\a", "..\\.."},
      {"C:\\", "C:\\x\\y", "x\\y"},
  };
  for (const auto& c : cases) {
    auto rel = relativePath(c.base, c.target);
    ASSERT_TRUE(rel) << c.base << " " << c.target;
    EXPECT_EQ(*rel, c.expected) << c.base << " " << c.target;
  }
  // The long-path form names the same place as the plain one, on either side.
  const Case prefixed[] = {
      {"C:\\Users\\u", "\\\\?\\C:\\Users\\u\\x", "x"},
      {"\\\\?\\c:\\users\\u", "C:\\Users\\u\\x\\y", "x\\y"},
      {"\\\\server\\share\\d", "\\\\?\\UNC\\server\\share\\d\\e", "e"},
  };
  for (const auto& c : prefixed) {
    auto rel = relativePath(c.base, c.target);
    ASSERT_TRUE(rel) << c.base << " " << c.target;
    EXPECT_EQ(*rel, c.expected) << c.base << " " << c.target;
    EXPECT_TRUE(isWithin(c.base, c.target)) << c.base << " " << c.target;
  }
  EXPECT_TRUE(samePath("\\\\?\\C:\\Users\\Bob", "c:\\users\\bob"));
  EXPECT_FALSE(relativePath("C:\\a", "D:\\a"));
  EXPECT_FALSE(relativePath("C:\\a", "b"));
  // The way out of ..\a would need the name of the current folder, which the text does not hold.
  EXPECT_FALSE(relativePath("..\\a", "b"));
}

TEST(WinPath, PrepareAddsLongPrefixBeyond240Bytes) {
  const std::string cwd = "C:\\Work";
  std::string at240 = "C:\\" + std::string(237, 'a');
  std::string at241 = "C:\\" + std::string(238, 'a');
  // Cyrillic letters take two bytes each: 119 of them make 241 bytes in all.
  std::string cyrillic = "C:\\";
  // That is only 122 characters, so a limit counted in characters would miss it.
  for (int i = 0; i < 119; ++i) cyrillic += "я";

  EXPECT_EQ(prepareWinPath(at240, cwd), at240);
  EXPECT_EQ(prepareWinPath(at241, cwd), "\\\\?\\" + at241);
  EXPECT_EQ(prepareWinPath(cyrillic, cwd), "\\\\?\\" + cyrillic);
  // A path that already has the prefix comes back untouched, dots included, while sub\.\x below is
  // made absolute and cleaned.
  EXPECT_EQ(prepareWinPath("\\\\?\\C:\\a\\..\\b", cwd), "\\\\?\\C:\\a\\..\\b");
  EXPECT_EQ(prepareWinPath("sub\\.\\x", cwd), "C:\\Work\\sub\\x");
  EXPECT_EQ(prepareWinPath("\\x", cwd), "C:\\x");
  // The working folder is on C:, so it cannot complete a path relative to D:, which falls back to
  // the root of D:. C:x does get the working folder.
  EXPECT_EQ(prepareWinPath("D:x", cwd), "D:\\x");
  EXPECT_EQ(prepareWinPath("C:x", cwd), "C:\\Work\\x");
  EXPECT_EQ(prepareWinPath("rel", ""), "rel");

  std::string longUnc = "\\\\server\\share\\" + std::string(240, 'b');
  EXPECT_EQ(prepareWinPath(longUnc, cwd), "\\\\?\\UNC\\server\\share\\" + std::string(240, 'b'));
}

TEST(WinPath, SamePathIgnoresCaseAndSeparatorForm) {
  EXPECT_TRUE(samePath("C:\\Users\\Bob", "c:/users/BOB/"));
  EXPECT_TRUE(samePath("C:\\Пользователи", "C:\\ПОЛЬЗОВАТЕЛИ"));
  EXPECT_FALSE(samePath("C:\\Users\\Bob", "C:\\Users\\Bo"));
}

TEST(WinPath, PathTextIsCheckedForWhatWindowsCanName) {
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  const std::string prefix = "недопустимый путь ";
  // A device name is compared up to the first dot, without trailing spaces and ignoring case, so
  // "Nul .tar.gz" is refused as Nul, while com10 and lpt0 are ordinary names. A colon passes only
  // as part of a drive at the start. In the messages control characters appear as visible symbols
  // and each invalid byte as U+FFFD. The explicit length 21 keeps the embedded NUL, at which a
  // plain literal would end.
  const Case cases[] = {
      {"C:\\Users\\Anna\\Documents", ""},
      {"", ""},
      {"Documents\\Работа\\отчёт 2024.docx", ""},
      {"AppData/Roaming/.config", ""},
      {"C:\\Users\\..\\Users\\.\\Anna\\", ""},
      {"\\\\server\\share\\x", ""},
      {"\\\\?\\C:\\very\\long", ""},
      {"C:\\CONSOLE\\com10\\lpt0\\nul1\\connect.txt", ""},
      {"C:\\a;b,c=d+e[f]{g}'h'`~!@#$%^&()", ""},
      {std::string("C:\\Users\\Tester\\\0.txt", 21),
       prefix + "C:\\Users\\Tester\\␀.txt: путь содержит управляющий символ"},
      {"C:\\a\tb", prefix + "C:\\a␉b: путь содержит управляющий символ"},
      {"C:\\a\x7F", prefix + "C:\\a␡: путь содержит управляющий символ"},
      {"C:\\bad\xFF.txt", prefix + "C:\\bad\uFFFD.txt: путь не в кодировке UTF-8"},
      {"C:\\\xC0\xAF", prefix + "C:\\\uFFFD\uFFFD: путь не в кодировке UTF-8"},
      {"C:\\CON", prefix + "C:\\CON: зарезервированное имя устройства «CON»"},
      {"C:\\x\\con.txt", prefix + "C:\\x\\con.txt: зарезервированное имя устройства «con»"},
      {"Nul .tar.gz", prefix + "Nul .tar.gz: зарезервированное имя устройства «Nul»"},
      {"C:\\aux\\x", prefix + "C:\\aux\\x: зарезервированное имя устройства «aux»"},
      {"PRN", prefix + "PRN: зарезервированное имя устройства «PRN»"},
      {"C:\\COM1.log", prefix + "C:\\COM1.log: зарезервированное имя устройства «COM1»"},
      {"C:\\lpt9", prefix + "C:\\lpt9: зарезервированное имя устройства «lpt9»"},
      {"C:\\COM¹", prefix + "C:\\COM¹: зарезервированное имя устройства «COM¹»"},
      {"C:\\Users\\Anna.", prefix + "C:\\Users\\Anna.: имя оканчивается точкой или пробелом"},
      {"C:\\Users\\Anna \\x", prefix + "C:\\Users\\Anna \\x: имя оканчивается точкой или пробелом"},
      {"C:\\...", prefix + "C:\\...: имя оканчивается точкой или пробелом"},
      {"C:\\a?b", prefix + "C:\\a?b: недопустимый символ «?» в имени"},
      {"C:\\a*", prefix + "C:\\a*: недопустимый символ «*» в имени"},
      {"C:\\a<b>", prefix + "C:\\a<b>: недопустимый символ «<» в имени"},
      {"C:\\\"x\"", prefix + "C:\\\"x\": недопустимый символ «\"» в имени"},
      {"C:\\a|b", prefix + "C:\\a|b: недопустимый символ «|» в имени"},
      {"C:\\x\\D:\\y", prefix + "C:\\x\\D:\\y: недопустимый символ «:» в имени"},
      {"C:\\file.txt:stream", prefix + "C:\\file.txt:stream: недопустимый символ «:» в имени"},
      {"Documents:x", prefix + "Documents:x: недопустимый символ «:» в имени"},
      {"\\\\?\\C:\\a?", prefix + "\\\\?\\C:\\a?: недопустимый символ «?» в имени"},
  };
  for (const auto& c : cases) {
    auto refused = checkPathText(c.path);
    EXPECT_EQ(refused ? refused->message() : "", c.error) << c.path;
  }
}

// Registry rows name keys: only what no text may hold is refused there.
TEST(WinPath, SelectionPathsAreCheckedByTheirKind) {
  struct Case {
    std::string path;
    bool accepted;
  };
  // AbsPath: and unprefixed rows follow the file rules, so CON and ? are refused there; Registry:
  // rows are refused for control characters and invalid UTF-8. The prefix is matched by exact
  // case: registry:Software\A? is judged as a file path and refused. The lengths 19 and 12 include
  // the closing NUL.
  const Case cases[] = {
      {"Documents\\x", true},
      {"Documents\\x?", false},
      {"AbsPath:D:\\Games", true},
      {"AbsPath:D:\\Games\\CON", false},
      {"AbsPath:D:\\Games:x", false},
      {"Registry:Software\\Vendor\\A<B>|C:?*.", true},
      {"Registry:Software\\CON", true},
      {std::string("Registry:Software\\\0", 19), false},
      {"Registry:Software\\\x01", false},
      {"Registry:Software\\\xFF", false},
      {"registry:Software\\A?", false},
      {std::string("AbsPath:C:\\\0", 12), false},
  };
  for (const auto& c : cases) EXPECT_EQ(!checkSelectionPathText(c.path), c.accepted) << c.path;
}

}  // namespace
}  // namespace ferrywise::platform
