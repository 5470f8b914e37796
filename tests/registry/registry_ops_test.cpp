#include "registry/registry_ops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/utf16.h"
#include "regtext/reg_text.h"
#include "platform/unicode_case.h"
#include "support/hive_fixture.h"
#include "support/realdata.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"

namespace ferrywise::registry {
namespace {

using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;

// Answers with a scripted status and output, or fails to start; records every call.
class ScriptedTool final : public platform::RegistryTool {
 public:
  int status = 0;
  std::string output;
  bool startFails = false;
  // Mutable because run is const; a call is recorded before the failure check, so failed starts
  // count too.
  mutable std::vector<std::vector<std::string>> calls;

  Result<platform::ProcessOutcome> run(const std::vector<std::string>& arguments) const override {
    calls.push_back(arguments);
    // An error here means the tool never ran, unlike a nonzero status, which comes with output.
    if (startFails) return Error("не удалось запустить reg.exe");
    platform::ProcessOutcome outcome;
    outcome.exitStatus = status;
    outcome.output = output;
    return outcome;
  }
};

TEST(RemapRegContent, RewritesTheMountKeyAndTheProfileFolderInEveryForm) {
  struct Case {
    const char* what;
    std::string text, oldProfile, newProfile, expected;
  };
  const Case cases[] = {
      {"empty text", "", "C:\\Users\\A", "C:\\Users\\B", ""},
      {"mount key only", "[HKEY_USERS\\FerrywiseTemp\\Software\\Vendor]\r\n\"Path\"=\"D:\\\\x\"", "", "",
       "[HKEY_CURRENT_USER\\Software\\Vendor]\r\n\"Path\"=\"D:\\\\x\""},
      {"three forms, trailing separator",
       "\"a\"=\"D:\\\\Windows.old\\\\Users\\\\Anna\\\\Documents\"\r\n\"b\"=\"D:/Windows.old/Users/Anna/x\"\r\n"
       "\"c\"=hex(2):44\r\n; D:\\Windows.old\\Users\\Anna",
       "D:\\Windows.old\\Users\\Anna\\", "C:\\Users\\Anna",
       "\"a\"=\"C:\\\\Users\\\\Anna\\\\Documents\"\r\n\"b\"=\"C:/Users/Anna/x\"\r\n\"c\"=hex(2):44\r\n; C:\\Users\\Anna"},
      {"folders equal but for case", "[HKEY_USERS\\FerrywiseTemp]\r\nC:\\Users\\Anna", "C:\\Users\\Anna",
       "c:\\users\\anna", "[HKEY_CURRENT_USER]\r\nC:\\Users\\Anna"},
      {"non-overlapping, left to right", "a\\a\\a", "a\\a", "b", "b\\a"},
      {"other users' keys stay", "HKEY_USERS\\S-1-5-21\\Software", "", "", "HKEY_USERS\\S-1-5-21\\Software"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemapRegContent(c.text, c.oldProfile, c.newProfile), c.expected) << c.what;
}

TEST(RemapRegContent, RewritesSeveralFoldersInOnePass) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<PathRewrite> rewrites;
    std::string expected;
  };
  // One pass over the text is what keeps the pairs apart. Done one after the other,
  // D:\Old\Users\Anna\x would become C:\Users\Anna\x and then C:\Users\Bob\x; here it stops at the
  // first. An empty old folder is skipped, since it would match at each position.
  const Case cases[] = {
      {"an old installation's profile by both of its names",
       "[HKEY_USERS\\FerrywiseTemp\\Software\\V]\r\n\"a\"=\"C:\\\\Users\\\\Anna\\\\Documents\"\r\n"
       "\"b\"=\"D:\\\\Windows.old\\\\Users\\\\Anna\\\\X\"\r\n\"c\"=\"C:/Users/Anna/y\"\r\n; D:\\Windows.old\\Users\\Anna",
       {{"D:\\Windows.old\\Users\\Anna", "C:\\Users\\Bob"}, {"C:\\Users\\Anna", "C:\\Users\\Bob"}},
       "[HKEY_CURRENT_USER\\Software\\V]\r\n\"a\"=\"C:\\\\Users\\\\Bob\\\\Documents\"\r\n"
       "\"b\"=\"C:\\\\Users\\\\Bob\\\\X\"\r\n\"c\"=\"C:/Users/Bob/y\"\r\n; C:\\Users\\Bob"},
      {"a new folder that is another's old one is not rewritten again",
       "D:\\Old\\Users\\Anna\\x C:\\Users\\Anna\\y",
       {{"D:\\Old\\Users\\Anna", "C:\\Users\\Anna"}, {"C:\\Users\\Anna", "C:\\Users\\Bob"}},
       "C:\\Users\\Anna\\x C:\\Users\\Bob\\y"},
      {"the longest folder wins wherever it is listed", "C:\\Users\\Anna\\AppData\\z C:\\Users\\Anna\\w",
       {{"C:\\Users\\Anna", "E:\\A"}, {"C:\\Users\\Anna\\AppData", "F:\\Data"}},
       "F:\\Data\\z E:\\A\\w"},
      {"a rewrite equal but for case is left out, the others apply", "C:\\Users\\Anna D:\\Old",
       {{"C:\\Users\\Anna", "c:\\users\\anna"}, {"D:\\Old", "E:\\New"}, {"", "E:\\X"}},
       "C:\\Users\\Anna E:\\New"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemapRegContent(c.text, c.rewrites), c.expected) << c.what;
}

// Windows reads paths case-blind, so values written by programs in any case name the old profile too.
TEST(RemapRegContent, FindsTheFolderInAnyLetterCase) {
  struct Case {
    const char* what;
    std::string text, oldProfile, expected;
  };
  const std::string tony = "C:\\Users\\tony";
  const Case cases[] = {
      {"a lower-case drive letter, as real values have it", "\"p\"=\"c:\\\\Users\\\\tony\\\\Github\"", tony,
       "\"p\"=\"C:\\\\Users\\\\Bob\\\\Github\""},
      {"all lower and all upper, each form", "c:\\users\\tony\\x C:\\\\USERS\\\\TONY\\\\x c:/USERS/Tony/x", tony,
       "C:\\Users\\Bob\\x C:\\\\Users\\\\Bob\\\\x C:/Users/Bob/x"},
      {"still only where the name ends", "c:\\users\\TONY2\\x C:\\USERS\\tony.old c:\\users\\tony;", tony,
       "c:\\users\\TONY2\\x C:\\USERS\\tony.old C:\\Users\\Bob;"},
      {"Cyrillic letters fold too", "C:\\ПОЛЬЗОВАТЕЛИ\\АННА\\x", "C:\\Пользователи\\Анна", "C:\\Users\\Bob\\x"},
      {"string data written as hex",
       regtext::regHexValueLines("\"h\"=hex(2):", utf8ToUtf16le("c:\\USERS\\tony\\y")), tony,
       regtext::regHexValueLines("\"h\"=hex(2):", utf8ToUtf16le("C:\\Users\\Bob\\y"))},
  };
  for (const auto& c : cases) EXPECT_EQ(RemapRegContent(c.text, c.oldProfile, "C:\\Users\\Bob"), c.expected) << c.what;
}

// A folder is rewritten only where its name ends; a longer name that begins with it is another folder.
TEST(RemapRegContent, RewritesAFolderOnlyWhereItsNameEnds) {
  struct Case {
    const char* what;
    std::string text, expected;
  };
  // A name may go on with a space or a dot, so Anna Smith and Anna.old are left alone. It has
  // ended at a separator, a quote, a semicolon or comma, a line end, the end of the text, or a
  // character no file name can hold.
  const Case cases[] = {
      {"a longer name, in every form",
       "\"a\"=\"C:\\\\Users\\\\Annabel\\\\x\"\r\n\"b\"=\"C:/Users/Annabel\"\r\nC:\\Users\\Annabel",
       "\"a\"=\"C:\\\\Users\\\\Annabel\\\\x\"\r\n\"b\"=\"C:/Users/Annabel\"\r\nC:\\Users\\Annabel"},
      {"a name continued by a space or a dot", "C:\\Users\\Anna Smith C:\\Users\\Anna.old",
       "C:\\Users\\Anna Smith C:\\Users\\Anna.old"},
      {"the end of the text", "C:\\Users\\Anna", "C:\\Users\\Bob"},
      {"separators of each form", "C:\\Users\\Anna\\x C:\\\\Users\\\\Anna\\\\x C:/Users/Anna/x",
       "C:\\Users\\Bob\\x C:\\\\Users\\\\Bob\\\\x C:/Users/Bob/x"},
      {"a closing quote and an escaped one", "\"p\"=\"C:\\\\Users\\\\Anna\"\r\n\"q\"=\"\\\"C:\\\\Users\\\\Anna\\\"\"",
       "\"p\"=\"C:\\\\Users\\\\Bob\"\r\n\"q\"=\"\\\"C:\\\\Users\\\\Bob\\\"\""},
      {"list separators", "C:\\Users\\Anna;C:\\Users\\Annabel;C:\\Users\\Anna,C:\\Users\\Anna",
       "C:\\Users\\Bob;C:\\Users\\Annabel;C:\\Users\\Bob,C:\\Users\\Bob"},
      {"line ends", "; C:\\Users\\Anna\r\n; C:\\Users\\Anna\n; C:\\Users\\Anna\r",
       "; C:\\Users\\Bob\r\n; C:\\Users\\Bob\n; C:\\Users\\Bob\r"},
      {"characters no name holds", "C:\\Users\\Anna:s C:\\Users\\Anna|x C:\\Users\\Anna>o C:\\Users\\Anna*",
       "C:\\Users\\Bob:s C:\\Users\\Bob|x C:\\Users\\Bob>o C:\\Users\\Bob*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemapRegContent(c.text, "C:\\Users\\Anna", "C:\\Users\\Bob"), c.expected) << c.what;
  }
  // At AppDataX the longer folder matches by its letters but the X continues the name, so the
  // search falls back to C:\Users\Anna, which ends at a backslash: the result is E:\A\AppDataX\y.
  // The second path takes the longer folder.
  EXPECT_EQ(RemapRegContent("C:\\Users\\Anna\\AppDataX\\y C:\\Users\\Anna\\AppData\\y",
                            {{"C:\\Users\\Anna\\AppData", "F:\\Data"}, {"C:\\Users\\Anna", "E:\\A"}}),
            "E:\\A\\AppDataX\\y F:\\Data\\y")
      << "where the longest folder does not end, a shorter one still may";
}

// The text of a .reg file with the given values of one key, as the registry editor writes it.
std::string regFileText(const std::string& key, const std::vector<regtext::RegOperation>& values) {
  regtext::RegScript script{{regtext::RegOperation::openKey(key)}};
  for (const auto& value : values) script.operations.push_back(value);
  auto bytes = regtext::writeRegText(script);
  EXPECT_TRUE(bytes) << bytes.error().message();
  // Encoding and decoding again gives the text as it would be read from a file. A failed write is
  // reported above and ends as an empty text.
  auto text = regtext::decodeRegFileText(bytes ? *bytes : "");
  return text ? *text : "";
}

TEST(RemapRegContent, RewritesStringsWrittenAsHex) {
  using regtext::RegOperation;
  const std::string mounted = "HKEY_USERS\\FerrywiseTemp\\Software\\V";
  const std::string current = "HKEY_CURRENT_USER\\Software\\V";
  // Long enough that the hex data runs over several lines, so a folder of another length moves the
  // breaks.
  const std::string longTail = "\\AppData\\Roaming\\Vendor\\Program with a long name\\Settings";
  auto value = [](const std::string& key, const char* name, uint32_t type, std::string data) {
    return RegOperation::setValue(key, name, type, std::move(data));
  };
  auto multi = regtext::regMultiStringData;

  // Each value in the exported file, and what the rewritten file holds: the data decoded, rewritten and
  // written back with the editor's line wrapping, which a longer or shorter folder moves.
  std::string before = regFileText(
      mounted,
      {value(mounted, "Expand", regtext::kRegExpandSz, regtext::regStringData("C:\\Users\\Anna" + longTail)),
       value(mounted, "List", regtext::kRegMultiSz,
             multi({"C:\\Users\\Anna\\a", "C:\\Users\\Annabel\\b", "%USERPROFILE%", "C:\\Users\\Anna"})),
       value(mounted, "Lines", regtext::kRegSz, regtext::regStringData("x\r\nC:\\Users\\Anna")),
       value(mounted, "C:\\Users\\Anna\\named", regtext::kRegExpandSz, regtext::regStringData("%TEMP%")),
       value(mounted, "Other", regtext::kRegExpandSz, regtext::regStringData("C:\\Users\\Annabel" + longTail)),
       value(mounted, "Binary", regtext::kRegBinary, regtext::regStringData("C:\\Users\\Anna"))});
  // Built by the same writer from the new data, so the expected line breaks are the writer's own.
  // The Annabel paths and the binary value stay as they were, although the binary bytes spell the
  // folder; the folder in a value name is rewritten too.
  std::string after = regFileText(
      current,
      {value(current, "Expand", regtext::kRegExpandSz,
             regtext::regStringData("C:\\Users\\Вероника Петрова" + longTail)),
       value(current, "List", regtext::kRegMultiSz,
             multi({"C:\\Users\\Вероника Петрова\\a", "C:\\Users\\Annabel\\b", "%USERPROFILE%",
                    "C:\\Users\\Вероника Петрова"})),
       value(current, "Lines", regtext::kRegSz, regtext::regStringData("x\r\nC:\\Users\\Вероника Петрова")),
       value(current, "C:\\Users\\Вероника Петрова\\named", regtext::kRegExpandSz, regtext::regStringData("%TEMP%")),
       value(current, "Other", regtext::kRegExpandSz, regtext::regStringData("C:\\Users\\Annabel" + longTail)),
       value(current, "Binary", regtext::kRegBinary, regtext::regStringData("C:\\Users\\Anna"))});
  // Guards on the input: if the writer put these values down as plain quoted strings, the
  // comparison below could pass without touching any hex. Lines is an ordinary string that goes to
  // hex(1) because it holds a line break.
  ASSERT_NE(before.find("\"Expand\"=hex(2):"), std::string::npos) << before;
  ASSERT_NE(before.find("\"List\"=hex(7):"), std::string::npos) << before;
  ASSERT_NE(before.find("\"Lines\"=hex(1):"), std::string::npos) << before;
  EXPECT_EQ(RemapRegContent(before, "C:\\Users\\Anna", "C:\\Users\\Вероника Петрова"), after);

  // One short value written out by hand: the three lines a continuation makes, and the same with LF ends.
  const std::string shortBefore =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n"
      "\"P\"=hex(2):43,00,3a,00,5c,00,55,00,73,00,65,00,72,00,73,00,5c,00,41,00,6e,00,\\\r\n"
      "  6e,00,61,00,5c,00,78,00,00,00\r\n\r\n";
  // The old data is C:\Users\Anna\x with its closing zero, 16 units or 32 bytes, wrapped after 22.
  // The new data is D:\B\x, 7 units or 14 bytes, and fits on one line, so the continuation has to
  // disappear.
  const std::string shortAfter =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n"
      "\"P\"=hex(2):44,00,3a,00,5c,00,42,00,5c,00,78,00,00,00\r\n\r\n";
  EXPECT_EQ(RemapRegContent(shortBefore, "C:\\Users\\Anna", "D:\\B"), shortAfter);
  EXPECT_EQ(RemapRegContent(shortAfter, "D:\\B", "C:\\Users\\Anna"), shortBefore) << "and back: the data wraps";
  auto lf = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c != '\r') out += c;
    }
    return out;
  };
  // The breaks put into rewrapped hex follow the line ends of the text, otherwise CRLF would turn
  // up among LF lines.
  EXPECT_EQ(RemapRegContent(lf(shortAfter), "D:\\B", "C:\\Users\\Anna"), lf(shortBefore));

  // Left as they stand: hex that is not UTF-16 text, hex whose folder is not there (its own wrapping kept),
  // and the ANSI hex of an old-format file.
  const std::string untouched[] = {
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n\"Odd\"=hex(2):43,00,3a\r\n"
      "\"Bad\"=hex(2):43,00,zz\r\n\"Broken\"=hex(2):43,00,\\\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n\"P\"=hex(2):44,00,\\\r\n"
      "      3a,00,00,00\r\n",
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n\"P\"=hex(2):43,00,3a,00,5c,00,55,00,73,00,65,00,72,00,73,00,5c,"
      "00,41,00,6e,00,6e,00,61,00,00,00\r\n",
  };
  // Three bytes are one and a half UTF-16 units, zz is no pair of hex digits, and the last
  // continuation leads nowhere, so these values are not decoded. The second text lacks the folder
  // and keeps its six-space indent. The third holds the folder as UTF-16 bytes, yet under its
  // REGEDIT4 header hex strings count as ANSI and are left alone.
  for (const auto& text : untouched) EXPECT_EQ(RemapRegContent(text, "C:\\Users\\Anna", "D:\\B"), text);
}

// A restore imports only the keys its archive lists.
TEST(FilterRegContent, KeepsOnlyTheAllowedKeysAndWhatIsBelowThem) {
  // Text before the first key, the comment line included, is kept in each case of the table.
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n; exported\r\n";
  const std::string app = "[HKEY_CURRENT_USER\\Software\\App]\r\n\"a\"=\"1\"\r\n\r\n";
  // Another case in the name and a continued hex value: the section has to be matched case-blind
  // and kept whole.
  const std::string sub = "[hkey_current_user\\SOFTWARE\\app\\Sub]\r\n\"b\"=hex:00,\\\r\n  01\r\n\r\n";
  const std::string appDeleted = "[-HKEY_CURRENT_USER\\Software\\App\\Old]\r\n\r\n";
  const std::string run = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                          "\"evil\"=\"C:\\\\x.exe\"\r\n\r\n";
  // Software\Apple begins with the letters of Software\App, so a plain prefix test would let it
  // through.
  const std::string apple = "[HKEY_CURRENT_USER\\Software\\Apple]\r\n\"c\"=\"2\"\r\n\r\n";
  // Deleting the parent reaches far beyond App, so an allowed Software\App does not cover it.
  const std::string softwareDeleted = "[-HKEY_CURRENT_USER\\Software]\r\n\r\n";
  const std::string machine = "[HKEY_LOCAL_MACHINE\\Software\\App]\r\n\"d\"=\"3\"\r\n\r\n";
  // Starts with the allowed key by its letters but climbs out of it; no allowed list in the table
  // admits it.
  const std::string climbing = "[HKEY_CURRENT_USER\\Software\\App\\..\\Microsoft]\r\n\"e\"=\"4\"\r\n\r\n";
  // Kept sections and dropped names are expected in this order, whatever the order of the allowed
  // list.
  const std::string text = header + app + sub + appDeleted + run + apple + softwareDeleted + machine + climbing;

  const std::string runKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string appleKey = "HKEY_CURRENT_USER\\Software\\Apple";
  const std::string softwareKey = "HKEY_CURRENT_USER\\Software";
  const std::string machineKey = "HKEY_LOCAL_MACHINE\\Software\\App";
  const std::string climbingKey = "HKEY_CURRENT_USER\\Software\\App\\..\\Microsoft";
  struct Case {
    const char* what;
    std::vector<std::string> allowed;
    std::string kept;
    std::vector<std::string> dropped;
  };
  // Allowed keys are relative to HKEY_CURRENT_USER and cover themselves and what lies below, not
  // their parents: with Software\App\Sub allowed, App itself is dropped. Dropped names keep the
  // spelling of the text, and a deletion is listed without its minus sign. An empty allowed key
  // must not mean the whole hive, so it admits nothing, nor does a lone separator.
  const Case cases[] = {
      {"one key, its subkeys and deletions below it, case-blind", {"Software\\App"},
       header + app + sub + appDeleted, {runKey, appleKey, softwareKey, machineKey, climbingKey}},
      {"separators around the allowed key", {"\\software\\APP\\"},
       header + app + sub + appDeleted, {runKey, appleKey, softwareKey, machineKey, climbingKey}},
      {"a parent key allows everything below it but other roots", {"Software"},
       header + app + sub + appDeleted + run + apple + softwareDeleted, {machineKey, climbingKey}},
      {"several keys", {"Software\\Apple", "Software\\App\\Sub"},
       header + sub + apple, {"HKEY_CURRENT_USER\\Software\\App", "HKEY_CURRENT_USER\\Software\\App\\Old", runKey,
                              softwareKey, machineKey, climbingKey}},
      {"nothing allowed", {}, header,
       {"HKEY_CURRENT_USER\\Software\\App", "hkey_current_user\\SOFTWARE\\app\\Sub",
        "HKEY_CURRENT_USER\\Software\\App\\Old", runKey, appleKey, softwareKey, machineKey, climbingKey}},
      {"an empty or climbing allowed key allows nothing", {"", "\\", "..", "Software\\.."}, header,
       {"HKEY_CURRENT_USER\\Software\\App", "hkey_current_user\\SOFTWARE\\app\\Sub",
        "HKEY_CURRENT_USER\\Software\\App\\Old", runKey, appleKey, softwareKey, machineKey, climbingKey}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto filtered = FilterRegContent(text, c.allowed);
    EXPECT_EQ(filtered.text, c.kept);
    EXPECT_EQ(filtered.droppedKeys, c.dropped);
    // Cutting out sections must leave text that still parses.
    EXPECT_TRUE(regtext::parseRegText(regtext::encodeRegFileText(filtered.text)));
  }
}

// However a key line is dressed, the filter sees it; what it cannot read as a key line is dropped.
TEST(FilterRegContent, NoKeyHidesFromTheCheck) {
  const std::vector<std::string> allowed = {"Software\\App"};
  // The text opens with an allowed key, so a later key line that went unnoticed would pass with
  // its values as part of that section.
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\App]\r\n";
  const std::string run = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  struct Case {
    const char* what;
    std::string text, kept;
    std::vector<std::string> dropped;
  };
  // A line that starts with a bracket counts as a key line even where it could be read as the rest
  // of a hex value. Tabs and spaces before it are skipped, and a lone CR or LF ends a line.
  // Trailing text or an empty element drops the section even below the allowed key. The header
  // with its line end is 38 characters, so substr(38) starts at the blank line; stray values
  // before the first key are removed without a dropped name, as they have no key to report.
  const Case cases[] = {
      {"after a continued hex line", head + "\"x\"=hex:00,\\\r\n[" + run + "]\r\n\"e\"=\"1\"\r\n",
       head + "\"x\"=hex:00,\\\r\n", {run}},
      {"indented", head + " \t[" + run + "]\r\n\"e\"=\"1\"\r\n", head, {run}},
      {"after a lone CR", head + "\"a\"=\"1\"\r[" + run + "]\r\"e\"=\"1\"\r", head + "\"a\"=\"1\"\r", {run}},
      {"after a lone LF", head + "\"a\"=\"1\"\n[" + run + "]\n", head + "\"a\"=\"1\"\n", {run}},
      {"with text after the bracket", head + "[HKEY_CURRENT_USER\\Software\\App\\x] y\r\n\"e\"=\"1\"\r\n", head,
       {"HKEY_CURRENT_USER\\Software\\App\\x] y"}},
      {"without its closing bracket", head + "[" + run + "\r\n\"e\"=\"1\"\r\n", head, {run}},
      {"an empty element below the allowed key", head + "[HKEY_CURRENT_USER\\Software\\App\\\\x]\r\n", head,
       {"HKEY_CURRENT_USER\\Software\\App\\\\x"}},
      {"the allowed key's name continued", head + "[HKEY_CURRENT_USER\\Software\\App x]\r\n", head,
       {"HKEY_CURRENT_USER\\Software\\App x"}},
      {"values before the first key", "Windows Registry Editor Version 5.00\r\n\"e\"=\"1\"\r\n" + head.substr(38),
       "Windows Registry Editor Version 5.00\r\n" + head.substr(38), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto filtered = FilterRegContent(c.text, allowed);
    EXPECT_EQ(filtered.text, c.kept);
    EXPECT_EQ(filtered.droppedKeys, c.dropped);
  }
}

TEST(RegistryOps, LoadUnloadAndImportRunTheToolWithItsArguments) {
  TempDrive drive;
  drive.writeFile("old/Users/Anna/NTUSER.DAT", 10);
  // A shell would take this name apart at the spaces, & and |; the path has to reach the tool as
  // one argument.
  drive.writeFile("tmp/a & b | c.reg", 10);
  auto platform = platformOn(drive, {});
  auto tool = std::make_shared<ScriptedTool>();
  platform.registryTool = tool;

  EXPECT_FALSE(LoadHive(platform, "C:\\old\\Users\\Anna\\NTUSER.DAT"));
  EXPECT_FALSE(UnloadHive(platform));
  EXPECT_FALSE(ImportRegFile(platform, "C:\\tmp\\a & b | c.reg"));
  const std::vector<std::vector<std::string>> expected = {
      {"load", "HKU\\FerrywiseTemp", "C:\\old\\Users\\Anna\\NTUSER.DAT"},
      {"unload", "HKU\\FerrywiseTemp"},
      {"import", "C:\\tmp\\a & b | c.reg"},
  };
  EXPECT_EQ(tool->calls, expected);
}

TEST(RegistryOps, FailuresQuoteTheToolsOutputAndKeepTheCause) {
  TempDrive drive;
  drive.writeFile("hive", 10);
  drive.writeFile("x.reg", 10);
  auto platform = platformOn(drive, {});
  auto tool = std::make_shared<ScriptedTool>();
  platform.registryTool = tool;

  // The file is looked for before the tool is started, which gives a message naming the path
  // instead of the tool's own text.
  auto missingHive = LoadHive(platform, "C:\\nowhere\\NTUSER.DAT");
  ASSERT_TRUE(missingHive);
  EXPECT_EQ(missingHive->message(), "файл куста не найден: C:\\nowhere\\NTUSER.DAT");
  auto missingReg = ImportRegFile(platform, "C:\\gone.reg");
  ASSERT_TRUE(missingReg);
  EXPECT_EQ(missingReg->message(), "reg файл не найден: C:\\gone.reg");
  EXPECT_TRUE(tool->calls.empty()) << "the tool never starts for a missing file";

  tool->status = 1;
  tool->output = "ERROR: Access is denied.\r\n";
  auto load = LoadHive(platform, "C:\\hive");
  ASSERT_TRUE(load);
  // The output goes in as it came, line break included, followed by the exit status.
  EXPECT_EQ(load->message(), "ошибка reg load (требуются права администратора): ERROR: Access is denied.\r\n (код завершения 1)");
  ASSERT_NE(load->cause(), nullptr);
  EXPECT_EQ(UnloadHive(platform)->message(), "ошибка reg unload: ERROR: Access is denied.\r\n (код завершения 1)");
  EXPECT_EQ(ImportRegFile(platform, "C:\\x.reg")->message(),
            "ошибка reg import: ERROR: Access is denied.\r\n (код завершения 1)");

  tool->startFails = true;
  // A tool that never started has no output, hence the two spaces; the start error takes the place
  // of the exit status.
  EXPECT_EQ(UnloadHive(platform)->message(), "ошибка reg unload:  (не удалось запустить reg.exe)");
}

}  // namespace
}  // namespace ferrywise::registry

namespace ferrywise::registry {
namespace {

// The whole road of a key with the real tool: an old profile's hive mounted, a key exported and rewritten for
// the current user, imported into the current user's hive, read back.
TEST(RegistryOps, AnOldProfilesKeyArrivesInTheCurrentUsersHive) {
  TempDrive drive;
  drive.makeDir("Temp");
  drive.makeDir("Users/Bob");
  // One key to export with its subkey, and Software\Other, which has to stay behind. The & and |
  // in the name check that it reaches the real tool in one piece, and the empty value name is the
  // key's default value.
  ferrywise::testing::writeHive(
      drive.hostPath("Windows.old/Users/Anna/NTUSER.DAT"),
      {{"Software\\Vendor & Co|App", {{"Folder", "C:\\Users\\Anna\\Documents\\Работа"}, {"", "default"}}},
       {"Software\\Vendor & Co|App\\Sub", {{"Slash", "C:/Users/Anna/x"}}},
       {"Software\\Other", {{"Keep", "1"}}}});
  auto platform = platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}});

  ASSERT_FALSE(LoadHive(platform, "C:\\Windows.old\\Users\\Anna\\NTUSER.DAT"));
  // No unload in between, so the mount key is still taken.
  auto taken = LoadHive(platform, "C:\\Windows.old\\Users\\Anna\\NTUSER.DAT");
  ASSERT_TRUE(taken) << "the mount key holds one hive at a time";
  // Searching backwards from position 0 makes this a prefix test; what the tool says after ERROR:
  // is left open.
  EXPECT_EQ(taken->message().rfind("ошибка reg load (требуются права администратора): ERROR: ", 0), 0u);

  // Reads the key from the mounted hive, so it has to come before the unload; the last two
  // arguments are the old and the new profile folder for the rewrite.
  auto exported =
      ExportAppKey(platform, "Software\\Vendor & Co|App", "C:\\Temp\\key.reg", "C:\\Users\\Anna", "C:\\Users\\Bob");
  ASSERT_FALSE(exported) << exported->message();
  auto missingKey = ExportAppKey(platform, "Software\\Nothing", "C:\\Temp\\none.reg", "", "");
  ASSERT_TRUE(missingKey);
  EXPECT_EQ(missingKey->message().rfind("ошибка экспорт ветки HKU\\FerrywiseTemp\\Software\\Nothing: ERROR: ", 0), 0u)
      << missingKey->message();
  ASSERT_FALSE(UnloadHive(platform));
  EXPECT_TRUE(UnloadHive(platform)) << "nothing is mounted any more";

  // Opened in binary so that the byte-order mark and the line ends arrive unchanged.
  std::ifstream file(drive.hostPath("Temp/key.reg"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  auto text = regtext::decodeRegFileText(bytes);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[HKEY_CURRENT_USER\\Software\\Vendor & Co|App]"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Folder\"=\"C:\\\\Users\\\\Bob\\\\Documents\\\\Работа\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Slash\"=\"C:/Users/Bob/x\""), std::string::npos) << *text;
  // Searches the whole decoded text, subkey included, for a leftover of the old folder.
  EXPECT_EQ(text->find("Anna"), std::string::npos);

  ASSERT_FALSE(ImportRegFile(platform, "C:\\Temp\\key.reg"));
  // The old hive is unloaded by now, so what is read here came through the file.
  auto key = platform.registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Vendor & Co|App");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*(*key)->readString("Folder"), "C:\\Users\\Bob\\Documents\\Работа");
  EXPECT_EQ(*(*key)->readString(""), "default");
  auto sub = platform.registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Vendor & Co|App\\Sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*(*sub)->readString("Slash"), "C:/Users/Bob/x");
  EXPECT_FALSE(platform.registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Other"))
      << "only the exported key travels";
}

TEST(RegistryOps, RewriteKeepsTheTextOfFilesWithoutAMark) {
  TempDrive drive;
  auto platform = platformOn(drive, {});
  // UTF-8 with no byte-order mark, and a Cyrillic letter in both the key and the value, which
  // would come out wrong if the bytes were taken for another encoding.
  drive.writeText("utf8.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\FerrywiseTemp\\Software\\Я]\r\n"
                              "\"p\"=\"D:\\\\Old\\\\Я\"\r\n");
  ASSERT_FALSE(rewriteRegFile(platform, "C:\\utf8.reg", "D:\\Old", "C:\\New"));
  std::ifstream file(drive.hostPath("utf8.reg"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  auto text = regtext::decodeRegFileText(bytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "written back as the tool writes";
  EXPECT_EQ(*text, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Я]\r\n"
                   "\"p\"=\"C:\\\\New\\\\Я\"\r\n");

  // The message has to name the file; the cause that follows it is not compared.
  auto missing = rewriteRegFile(platform, "C:\\none.reg", "", "");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message().rfind("ошибка чтения reg файла C:\\none.reg: ", 0), 0u);
}

// A real Windows 10 user hive (C:\Users\tony) names its profile in several letter cases; once its export is
// rewritten, no string value names the old folder in any of them.
TEST(RegistryOps, TheExportOfARealHiveKeepsNoValueNamingTheOldProfile) {
  const auto hive =
      std::filesystem::absolute(ferrywise::testing::realdataPath("hives") / "win10_regipy_NTUSER_with_winscp.DAT");
  if (!std::filesystem::is_regular_file(hive)) GTEST_SKIP() << hive << " is not there";
  TempDrive drive;
  drive.makeDir("Temp");
  drive.symlink(hive.string(), "Old/NTUSER.DAT");
  auto platform = platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}});
  ASSERT_FALSE(LoadHive(platform, "C:\\Old\\NTUSER.DAT"));
  auto exported = platform.registryTool->run({"export", "HKU\\FerrywiseTemp", "C:\\Temp\\all.reg", "/y"});
  ASSERT_FALSE(UnloadHive(platform));
  ASSERT_TRUE(exported && exported->exitStatus == 0);

  // Values naming the old profile where its name ends; the other spellings are those the rewrite once missed.
  auto naming = [&](bool rewritten) {
    std::ifstream file(drive.hostPath("Temp/all.reg"), std::ios::binary);
    auto parsed = regtext::parseRegText(std::string((std::istreambuf_iterator<char>(file)), {}));
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
    size_t all = 0, otherCase = 0;
    for (const auto& op : parsed ? parsed->operations : std::vector<regtext::RegOperation>{}) {
      if (op.kind != regtext::RegOpKind::SetValue || (op.type != regtext::kRegSz && op.type != regtext::kRegExpandSz &&
                                                       op.type != regtext::kRegMultiSz)) {
        continue;
      }
      std::string text = regtext::utf16leToUtf8(op.data).value_or("");
      std::string lower = platform::toLowerText(text);
      for (size_t at = lower.find("c:\\users\\tony"); at != std::string::npos; at = lower.find("c:\\users\\tony", at + 1)) {
        char next = at + 13 < lower.size() ? lower[at + 13] : '\\';
        if (std::isalnum(static_cast<unsigned char>(next)) || next == ' ' || next == '.') continue;
        ++all;
        otherCase += text.compare(at, 13, "C:\\Users\\tony") != 0;
        if (rewritten) ADD_FAILURE() << op.key << " " << op.name << ": " << text;
      }
    }
    return std::make_pair(all, otherCase);
  };
  auto [before, beforeOtherCase] = naming(false);
  EXPECT_GT(before, 100u);
  EXPECT_GE(beforeOtherCase, 5u);
  ASSERT_FALSE(rewriteRegFile(platform, "C:\\Temp\\all.reg", "C:\\Users\\tony", "C:\\Users\\Bob"));
  EXPECT_EQ(naming(true).first, 0u);
}

}  // namespace
}  // namespace ferrywise::registry
