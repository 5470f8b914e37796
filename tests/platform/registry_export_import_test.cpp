// The registry tool's "export" and "import" on generated hives, and on the real hives and .reg files in
// shared/realdata (read in place, never copied; those tests skip when the folder is absent).
#include <gtest/gtest.h>
#include <hivex.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "platform/posix/hivex_handle.h"
#include "platform/posix/hive_writer.h"
#include "platform/posix/posix_registry_tool.h"
#include "regtext/reg_text.h"
#include "platform/unicode_case.h"
#include "support/hive_fixture.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"
#include "support/realdata.h"

namespace ferrywise::platform::posix {
namespace {

namespace fs = std::filesystem;
using ferrywise::testing::HiveKey;
using ferrywise::testing::HiveValue;
using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;
using ferrywise::testing::writeHive;

// Outputs are compared whole against this text, so the trailing CRLF and the absence of any other
// line are checked too.
constexpr const char* kSuccess = "The operation completed successfully.\r\n";
constexpr const char* kKeyNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";

// Reads the file in binary mode, so no byte is translated. A file that cannot be opened gives "",
// the same as an empty one.
std::string readBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& hostPath, std::string_view bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The defaulted comparison is exact: names match case-sensitively and data byte by byte, with no
// decoding. A string that lost its terminator or a dword of the wrong length therefore counts as
// different.
struct Value {
  std::string name;
  uint32_t type;
  std::string data;
  bool operator==(const Value&) const = default;
};
// Key paths below the starting key ("" for itself) and their values in stored order.
using Snapshot = std::map<std::string, std::vector<Value>>;

// Everything below `inner` in the hive file, read with libhivex directly. Names with no UTF-8 form are
// left out, as the registry reader and the export leave them out.
Snapshot snapshot(const std::string& hostHive, std::string_view inner) {
  Snapshot result;
  // Flags of 0 open the hive read-only. Going through libhivex rather than the registry classes
  // keeps the check independent of the reader being tested.
  hive_h* hive = hivex_open(hostHive.c_str(), 0);
  if (!hive) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // here and an empty snapshot goes back to the caller.
    ADD_FAILURE() << "cannot open " << hostHive;
    return result;
  }
  hive_node_h node = hivex_root(hive);
  // Walks down one path element at a time. For "Software\Vendor" the first turn takes [0, 8) and
  // sets pos to 9; the second finds no backslash, so min() gives 15, and pos becomes 16, which
  // ends the loop. An empty `inner` skips the loop and leaves the root as the starting key.
  size_t pos = 0;
  while (node && pos < inner.size()) {
    size_t end = std::min(inner.find('\\', pos), inner.size());
    std::string_view element = inner.substr(pos, end - pos);
    pos = end + 1;
    Owned<hive_node_h> children(hivex_node_children(hive, node));
    hive_node_h found = 0;
    // libhivex ends its arrays with a 0 entry, hence the test of *child. The search stops at the
    // first name that matches without regard to case.
    for (hive_node_h* child = children.get(); child && *child && !found; ++child) {
      Owned<char> name(hivex_node_name(hive, *child));
      if (name && equalFold(name.get(), element)) found = *child;
    }
    // Without a match this becomes 0, which ends the outer loop and leads to the failure below.
    node = found;
  }
  if (!node) {
    ADD_FAILURE() << "no key " << inner << " in " << hostHive;
    hivex_close(hive);
    return result;
  }
  // The stack holds keys still to be read. The order in which they come off does not matter,
  // because the map sorts by path; only the values inside one key keep their stored order.
  std::vector<std::pair<hive_node_h, std::string>> stack{{node, ""}};
  while (!stack.empty()) {
    auto [current, path] = stack.back();
    stack.pop_back();
    // Creates the map entry before any value is read, so a key without values still appears, with
    // an empty list. The tests rely on that to see empty keys and intermediate parents.
    auto& values = result[path];
    Owned<hive_value_h> list(hivex_node_values(hive, current));
    for (hive_value_h* v = list.get(); v && *v; ++v) {
      Owned<char> name(hivex_value_key(hive, *v));
      if (!name) continue;
      uint32_t type = 0;
      size_t length = 0;
      // valueData fills in type and length. When it returns null, the value is recorded with zero
      // bytes, whatever length says.
      Owned<char> data = valueData(hive, *v, type, length);
      values.push_back({name.get(), type, std::string(data.get(), data ? length : 0)});
    }
    Owned<hive_node_h> children(hivex_node_children(hive, current));
    for (hive_node_h* child = children.get(); child && *child; ++child) {
      Owned<char> name(hivex_node_name(hive, *child));
      // Children of the starting key get no leading backslash: "" gives "Sub", and "Sub" gives
      // "Sub\Deeper". A child skipped for its name takes everything below it out of the snapshot
      // too.
      if (name) stack.emplace_back(*child, path.empty() ? std::string(name.get()) : path + "\\" + name.get());
    }
  }
  hivex_close(hive);
  return result;
}

// Adds up the values of every key; the snapshot's own size() counts keys only.
size_t valueCount(const Snapshot& s) {
  size_t n = 0;
  for (const auto& [key, values] : s) n += values.size();
  return n;
}

// A .reg file whose key lines name `to` instead of `from`.
std::string renamedRoot(const std::string& regFile, const std::string& from, const std::string& to) {
  // The rename works on the parsed operations and not on the text, so value data that happens to
  // contain `from` stays untouched. The file also passes through the parser and the writer once
  // more on the way.
  auto script = regtext::parseRegText(regFile);
  EXPECT_TRUE(script) << script.error().message();
  if (!script) return "";
  for (auto& op : script->operations) {
    EXPECT_EQ(op.key.rfind(from, 0), 0u) << op.key;
    // Only the prefix changes: with `from` "HKEY_USERS\FerrywiseTemp" and `to`
    // "HKEY_CURRENT_USER", the key "HKEY_USERS\FerrywiseTemp\Software\Vendor" becomes
    // "HKEY_CURRENT_USER\Software\Vendor".
    op.key = to + op.key.substr(from.size());
  }
  auto written = regtext::writeRegText(*script);
  EXPECT_TRUE(written) << written.error().message();
  return written ? *written : "";
}

// Every value type, names and data that need escaping, non-ASCII and astral names, long data that wraps,
// nested subkeys.
std::vector<HiveKey> everyKindOfValue() {
  using RT = RegType;
  std::string longBinary;
  // The cast keeps the low byte, so i = 37 gives 259 and is stored as 3. As 7 is odd, the first
  // 256 bytes take every possible value once, and the last 44 repeat the start.
  for (int i = 0; i < 300; ++i) longBinary += static_cast<char>(i * 7);
  // The travel test depends on this shape: the first entry must be Software\Vendor, and the keys
  // below it must hold exactly two more values. Software\Other lies outside the exported key and
  // must not show up in the file. Raw data with zero bytes is given an explicit length, because a
  // plain literal would end at the first zero; "a\0b\0" with length 4 is the UTF-16 text "ab"
  // without a terminator.
  return {
      {"Software\\Vendor",
       {
           {"", "default value"},
           {"Path", "C:\\Users\\Anna\\\"quoted\" \\\\server\\share\\"},
           {"Имя ☃", "Значение 🌍"},
           HiveValue::expandString("Expand", "%USERPROFILE%\\AppData"),
           HiveValue::binary("Binary", longBinary),
           HiveValue::binary("EmptyBinary", ""),
           HiveValue::dword("Dword", 0xDEADBEEF),
           HiveValue::raw("BigEndian", RT::DwordBigEndian, std::string("\x01\x02\x03\x04", 4)),
           HiveValue::raw("Link", RT::Link, std::string("\\\0R\0", 4)),
           HiveValue::raw("Multi", RT::MultiString, regtext::regMultiStringData({"один", "two", ""})),
           HiveValue::raw("Resources", RT::ResourceList, std::string(40, '\x11')),
           HiveValue::raw("Descriptor", RT::FullResourceDescriptor, std::string(8, '\x22')),
           HiveValue::raw("Requirements", RT::ResourceRequirementsList, std::string(12, '\x33')),
           HiveValue::raw("Qword", RT::Qword, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)),
           HiveValue::raw("None", RT::None, ""),
           HiveValue::raw("OddType", static_cast<RT>(0x12345), "xyz"),
           HiveValue::raw("NoTerminator", RT::String, std::string("a\0b\0", 4)),
           HiveValue::raw("InnerNul", RT::String, std::string("a\0\0\0b\0\0\0", 8)),
           HiveValue::raw("LineBreak", RT::String, regtext::regStringData("one\r\ntwo")),
           HiveValue::raw("ShortDword", RT::Dword, "\x01"),
           {"with \"quotes\" and \\", ""},
       }},
      {"Software\\Vendor\\Sub\\Deeper", {HiveValue::dword("Level", 2)}},
      {"Software\\Vendor\\Ключ с пробелом", {{"Ещё", "да"}}},
      {"Software\\Vendor\\🌍 [brackets]", {}},
      {"Software\\Vendor\\Empty", {}},
      {"Software\\Other", {{"Untouched", "yes"}}},
  };
}

// Each test gets its own drive. Anna's hive and the SOFTWARE hive are reachable as HKCU and
// HKLM\SOFTWARE at once, while the hives under Old and Target have to be loaded below HKU first.
class RegistryExportImportTest : public ::testing::Test {
 protected:
  RegistryExportImportTest() {
    drive.makeDir("Temp");
    drive.makeDir("Users/Anna");
    // This profile has a folder but no NTUSER.DAT, for the tests where an import must create the
    // hive, or must leave nothing behind.
    drive.makeDir("Users/Fresh");
    writeHive(drive.hostPath("Users/Anna/NTUSER.DAT"),
              {{"Software\\App", {{"A", "1"}, {"B", "2"}, HiveValue::dword("C", 3)}},
               {"Software\\App\\Old\\Below", {{"x", "y"}}},
               {"Software\\Keep", {{"k", "v"}}}});
    // The file itself stands for HKLM\SOFTWARE, so its keys start one level lower: "Vendor" here
    // is HKLM\SOFTWARE\Vendor. In the user hives "Software" is a real key and is spelled out.
    writeHive(drive.hostPath("Windows/System32/config/SOFTWARE"), {{"Vendor", {{"Version", "1.0"}}}});
    writeHive(drive.hostPath("Old/NTUSER.DAT"), everyKindOfValue());
    writeHive(drive.hostPath("Target/NTUSER.DAT"), {{"Software\\Vendor", {{"Stale", "kept: import merges"}}}});
  }

  // USERPROFILE decides which NTUSER.DAT serves as HKCU, so two platforms on the same drive can
  // work as two different users.
  Platform platformFor(const std::string& profile) {
    return platformOn(drive, {{"TEMP", "C:\\Temp"}, {"USERPROFILE", profile}, {"SystemDrive", "C:"}});
  }

  ProcessOutcome run(std::vector<std::string> arguments) { return runOn(platform, std::move(arguments)); }
  static ProcessOutcome runOn(const Platform& p, std::vector<std::string> arguments) {
    // A refused command is still a successful result here, with its exit status and error line
    // inside the outcome. Only an error from run() itself fails the test at this point.
    auto outcome = p.registryTool->run(arguments);
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome ? *outcome : ProcessOutcome{};
  }

  // Imports `bytes` as a .reg file of the temporary folder.
  ProcessOutcome importText(std::string_view bytes, const Platform* on = nullptr) {
    // The same file name is used for every import, and each call overwrites the one before.
    writeBytes(drive.hostPath("Temp/in.reg"), bytes);
    return runOn(on ? *on : platform, {"import", "C:\\Temp\\in.reg"});
  }

  std::string readString(std::string_view key, std::string_view name) {
    auto opened = platform.registry->openKey(RegistryHive::CurrentUser, key);
    // Errors come back as text in angle brackets, so a failed lookup shows its message in the
    // comparison instead of dereferencing an empty result.
    if (!opened) return "<" + opened.error().message() + ">";
    auto text = (*opened)->readString(name);
    return text ? *text : "<" + text.error().message() + ">";
  }

  // The drive must be declared before the platform, whose initializer uses it. Both are
  // initialized before the constructor body runs, so the platform is built before any hive file
  // has been written.
  TempDrive drive;
  Platform platform = platformFor("C:\\Users\\Anna");
};

// Export from one hive, import into another (an existing one with other content, and a profile that has
// no hive yet), and the keys below come back with the same names, types and bytes.
TEST_F(RegistryExportImportTest, AKeyTravelsThroughExportAndImportUnchanged) {
  ASSERT_EQ(run({"load", "HKU\\FerrywiseTemp", "C:\\Old\\NTUSER.DAT"}).exitStatus, 0);
  ASSERT_EQ(run({"load", "HKU\\Target", "C:\\Target\\NTUSER.DAT"}).exitStatus, 0);
  auto exported = run({"export", "HKU\\FerrywiseTemp\\Software\\Vendor", "C:\\Temp\\out.reg", "/y"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.output;
  EXPECT_EQ(exported.output, kSuccess);

  const std::string file = readBytes(drive.hostPath("Temp/out.reg"));
  // The first two bytes are the UTF-16 little-endian byte order mark.
  ASSERT_EQ(file.substr(0, 2), "\xFF\xFE");
  auto text = regtext::decodeRegFileText(file);
  ASSERT_TRUE(text);
  // Inside a quoted string each backslash is doubled and each quote gets a backslash before it.
  // The default value, whose stored name is empty, is written as @ without quotes.
  EXPECT_NE(text->find("\r\n[HKEY_USERS\\FerrywiseTemp\\Software\\Vendor]\r\n@=\"default value\"\r\n"
                       "\"Path\"=\"C:\\\\Users\\\\Anna\\\\\\\"quoted\\\" \\\\\\\\server\\\\share\\\\\"\r\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("\r\n[HKEY_USERS\\FerrywiseTemp\\Software\\Vendor\\Sub\\Deeper]\r\n"), std::string::npos);
  EXPECT_EQ(text->find("Other"), std::string::npos) << "only the exported key and what is below it";

  const Snapshot original = snapshot(drive.hostPath("Old/NTUSER.DAT"), "Software\\Vendor");
  // The six keys are Vendor, Sub, Sub\Deeper, the Cyrillic one, the one in brackets and Empty. Sub
  // is not in the fixture list; it exists only as the parent of Deeper.
  ASSERT_EQ(original.size(), 6u);
  // The two extra values are Level in Sub\Deeper and the single value of the Cyrillic key.
  // Checking the counts first makes sure the comparisons below have the full content to work on.
  ASSERT_EQ(valueCount(original), everyKindOfValue()[0].values.size() + 2);

  {
    SCOPED_TRACE("into a mounted hive that has the key already");
    auto imported = importText(renamedRoot(file, "HKEY_USERS\\FerrywiseTemp", "HKEY_USERS\\Target"));
    ASSERT_EQ(imported.exitStatus, 0) << imported.output;
    Snapshot copy = snapshot(drive.hostPath("Target/NTUSER.DAT"), "Software\\Vendor");
    // operator[] would insert an empty list for a key that is not there, so this must hold before
    // front() is called.
    ASSERT_FALSE(copy[""].empty());
    // Stale was stored first and must still be first, with type 1 (REG_SZ). Once it is taken out,
    // the rest has to equal the original in order as well, so the imported values must follow it
    // in the order of the file.
    EXPECT_EQ(copy[""].front(), (Value{"Stale", 1, regtext::regStringData("kept: import merges")}));
    copy[""].erase(copy[""].begin());
    EXPECT_EQ(copy, original);
  }
  {
    SCOPED_TRACE("into HKCU of a profile with no hive yet");
    Platform fresh = platformFor("C:\\Users\\Fresh");
    auto imported = importText(renamedRoot(file, "HKEY_USERS\\FerrywiseTemp", "HKEY_CURRENT_USER"), &fresh);
    ASSERT_EQ(imported.exitStatus, 0) << imported.output;
    EXPECT_EQ(snapshot(drive.hostPath("Users/Fresh/NTUSER.DAT"), "Software\\Vendor"), original);
    // The key and the value name are asked for in another case than they were stored, Cyrillic
    // letters included.
    auto key = fresh.registry->openKey(RegistryHive::CurrentUser, "software\\vendor\\КЛЮЧ С ПРОБЕЛОМ");
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*(*key)->readString("ещё"), "да");
  }
}

TEST_F(RegistryExportImportTest, ExportWritesTheEditorsLayoutForHkcuAndHklm) {
  // Replaces the fixture's hive with a small one, so that the whole exported file can be compared
  // byte for byte.
  writeHive(drive.hostPath("Users/Anna/NTUSER.DAT"),
            {{"Software\\Vendor", {{"Name", "Anna"}, HiveValue::dword("Count", 3)}}, {"Software\\Vendor\\Sub", {}}});
  ASSERT_EQ(run({"export", "HKCU\\Software\\Vendor", "C:\\Temp\\user.reg"}).exitStatus, 0);
  // The layout has a blank line before each key and one at the end. Values appear in stored order,
  // Name before Count, not sorted; a dword has eight hex digits; and Sub gets its key line
  // although it has no values.
  EXPECT_EQ(readBytes(drive.hostPath("Temp/user.reg")),
            regtext::encodeRegFileText("Windows Registry Editor Version 5.00\r\n"
                              "\r\n[HKEY_CURRENT_USER\\Software\\Vendor]\r\n\"Name\"=\"Anna\"\r\n\"Count\"=dword:00000003\r\n"
                              "\r\n[HKEY_CURRENT_USER\\Software\\Vendor\\Sub]\r\n"
                              "\r\n"));

  // The key is given with a trailing backslash and the switch in upper case. The exported key line
  // must not carry that backslash over.
  ASSERT_EQ(run({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\", "C:\\Temp\\machine.reg", "/Y"}).exitStatus, 0);
  EXPECT_EQ(readBytes(drive.hostPath("Temp/machine.reg")),
            regtext::encodeRegFileText("Windows Registry Editor Version 5.00\r\n"
                              "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"Version\"=\"1.0\"\r\n"
                              "\r\n"));
}

TEST_F(RegistryExportImportTest, ExportRefusesMissingKeysAndExistingFilesWithoutOverwrite) {
  drive.writeText("Temp/existing.reg", "keep me");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;  // the start of it
  };
  const std::vector<Case> cases = {
      {"missing key", {"export", "HKCU\\Software\\Missing", "C:\\Temp\\a.reg", "/y"}, kKeyNotFound},
      {"hive not mounted", {"export", "HKU\\Nobody\\Software", "C:\\Temp\\a.reg", "/y"}, kKeyNotFound},
      {"HKU itself", {"export", "HKU", "C:\\Temp\\a.reg", "/y"}, kKeyNotFound},
      {"HKLM hive other than SOFTWARE", {"export", "HKLM\\SYSTEM\\Setup", "C:\\Temp\\a.reg", "/y"}, kKeyNotFound},
      {"HKCR", {"export", "HKCR\\.txt", "C:\\Temp\\a.reg", "/y"}, kKeyNotFound},
      {"output folder missing", {"export", "HKCU\\Software\\App", "C:\\Nowhere\\a.reg", "/y"}, "ERROR: The system cannot find the path"},
      {"existing file without /y", {"export", "HKCU\\Software\\App", "C:\\Temp\\EXISTING.reg"}, "ERROR: The file exists"},
  };
  // The compared text only has to start the output, so a case can name just the beginning of a
  // longer message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = run(c.arguments);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.output.rfind(c.output, 0), 0u) << refused.output;
  }
  // Except for the last two, the cases name Temp\a.reg as output, so a refused export must not
  // even create the file.
  EXPECT_FALSE(fs::exists(drive.hostPath("Temp/a.reg")));
  EXPECT_EQ(readBytes(drive.hostPath("Temp/existing.reg")), "keep me");

  ASSERT_EQ(run({"export", "HKCU\\Software\\App", "C:\\Temp\\EXISTING.reg", "/y"}).exitStatus, 0);
  EXPECT_EQ(readBytes(drive.hostPath("Temp/existing.reg")).substr(0, 2), "\xFF\xFE") << "found case-blind, replaced";
  // One entry means that the export went into existing.reg. A separate EXISTING.reg beside it on a
  // case-sensitive host would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive.hostPath("Temp")), fs::directory_iterator()), 1)
      << "no side files are left behind";
}

// Values merge one by one: the key's other values and keys stay; deletions of keys and values, including
// ones that are not there; missing parents are created; two hives change in one import.
TEST_F(RegistryExportImportTest, ImportMergesValuesAndAppliesDeletions) {
  // "b"=- has to remove the value stored as "B", since names match without regard to case. The
  // line [-...\Old] takes the subkey Old\Below with it.
  const std::string file =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n[HKEY_CURRENT_USER\\Software\\App]\r\n\"A\"=\"new\"\r\n\"b\"=-\r\n\"NotThere\"=-\r\n"
      "\r\n[-HKEY_CURRENT_USER\\Software\\App\\Old]\r\n"
      "\r\n[-HKEY_CURRENT_USER\\Software\\NeverWas]\r\n"
      "\r\n[HKEY_CURRENT_USER\\Software\\New\\Deep\\Путь]\r\n@=\"d\"\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"Version\"=\"2.0\"\r\n";
  auto imported = importText(regtext::encodeRegFileText(file));
  ASSERT_EQ(imported.exitStatus, 0) << imported.output;
  EXPECT_EQ(imported.output, kSuccess);

  // A keeps its place ahead of C although its data changed. C is untouched: type 4 (REG_DWORD)
  // with 3 as four little-endian bytes. New and New\Deep appear without values because they were
  // created only as parents.
  EXPECT_EQ(snapshot(drive.hostPath("Users/Anna/NTUSER.DAT"), "Software"),
            (Snapshot{{"", {}},
                      {"App", {{"A", 1, regtext::regStringData("new")}, {"C", 4, std::string("\x03\0\0\0", 4)}}},
                      {"Keep", {{"k", 1, regtext::regStringData("v")}}},
                      {"New", {}},
                      {"New\\Deep", {}},
                      {"New\\Deep\\Путь", {{"", 1, regtext::regStringData("d")}}}}));
  EXPECT_EQ(snapshot(drive.hostPath("Windows/System32/config/SOFTWARE"), "Vendor"),
            (Snapshot{{"", {{"Version", 1, regtext::regStringData("2.0")}}}}));
  // This platform existed before the import, so its reader has to pick up the changed file rather
  // than an earlier state of it.
  EXPECT_EQ(readString("Software\\New\\Deep\\путь", ""), "d") << "the reader sees the new hive";
}

// A file that fails anywhere, in its text or in a key it cannot write, changes no hive at all.
TEST_F(RegistryExportImportTest, AFailedImportLeavesEveryHiveByteIdentical) {
  const std::string user = drive.hostPath("Users/Anna/NTUSER.DAT");
  const std::string machine = drive.hostPath("Windows/System32/config/SOFTWARE");
  // Raw bytes are kept, not snapshots, so a hive rewritten with equal content but different bytes
  // would also be noticed.
  const std::string userBefore = readBytes(user);
  const std::string machineBefore = readBytes(machine);
  // Good changes to both hives first, so that a half-done import would show.
  const std::string good = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\App]\r\n"
                           "\"A\"=\"changed\"\r\n[-HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"Version\"=\"9\"\r\n";
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // The cases built on `good` put the bad line after it, so the changes to both hives have been
  // read by the time the error comes. An "X" line without a key line of its own belongs to the
  // last key of `good`, HKLM\SOFTWARE\Vendor.
  const std::vector<Case> cases = {
      {"an empty hex byte at the end", good + "\"X\"=hex:22,,61\r\n", "пустой байт"},
      {"truncated", good + "\"X\"=hex:01,\\\r\n", "обрывается"},
      {"a key of a hive this system lacks", good + "[HKEY_CLASSES_ROOT\\.txt]\r\n", "HKEY_CLASSES_ROOT"},
      {"a key of a hive not mounted", good + "[HKEY_USERS\\Nobody\\X]\r\n", "HKEY_USERS\\Nobody"},
      {"a key under a short root", good + "[HKCU\\Software\\X]\r\n", "HKCU"},
      {"HKLM beyond SOFTWARE", good + "[HKEY_LOCAL_MACHINE\\SYSTEM\\X]\r\n", "HKEY_LOCAL_MACHINE\\SYSTEM"},
      {"deleting a hive's root", good + "[-HKEY_CURRENT_USER]\r\n", "корневой"},
      {"not a .reg file", "MZ\x90\0\x03", "не файл .reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto failed = importText(regtext::encodeRegFileText(c.file));
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(failed.output.rfind("ERROR: ", 0), 0u) << failed.output;
    EXPECT_NE(failed.output.find(c.message), std::string::npos) << failed.output;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two binary hives.
    EXPECT_TRUE(readBytes(user) == userBefore);
    EXPECT_TRUE(readBytes(machine) == machineBefore);
  }
  EXPECT_EQ(run({"import", "C:\\Temp\\missing.reg"}).output, "ERROR: The system cannot find the file specified.\r\n");

  {
    SCOPED_TRACE("a profile with no hive gets none from a failed import");
    // The first key alone would create a hive for this profile; the second names a hive that is
    // not mounted. The folder must stay empty, so neither a new NTUSER.DAT nor a working file may
    // remain.
    Platform fresh = platformFor("C:\\Users\\Fresh");
    auto failed = importText(regtext::encodeRegFileText("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\X]\r\n\"v\"=\"1\"\r\n"
                                               "[HKEY_USERS\\Nobody\\X]\r\n"),
                             &fresh);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_TRUE(fs::is_empty(drive.hostPath("Users/Fresh")));
  }
  // Each of these folders holds its one hive file and nothing else.
  for (const char* folder : {"Users/Anna", "Windows/System32/config"}) {
    EXPECT_EQ(std::distance(fs::directory_iterator(drive.hostPath(folder)), fs::directory_iterator()), 1)
        << folder << ": no side files are left behind";
  }

  // Shows that the failures above came from the added lines, since the shared part imports without
  // them.
  ASSERT_EQ(importText(regtext::encodeRegFileText(good)).exitStatus, 0) << "the good part alone goes in";
  EXPECT_EQ(readString("Software\\App", "A"), "changed");
}

// A damaged hive makes export and import fail with an error line; the file stays as it was.
TEST_F(RegistryExportImportTest, ADamagedHiveFailsCleanly) {
  // 200 values of 100 characters each make the hive span several pages, which the size check below
  // confirms. The damages need that: with more than 12288 bytes, half of the file still holds the
  // whole 4096-byte base block and some of the data after it.
  std::vector<HiveKey> many;
  for (int i = 0; i < 200; ++i) {
    many.push_back({"Software\\Key" + std::to_string(i), {{"Value", std::string(100, static_cast<char>('a' + i % 26))}}});
  }
  const std::string user = drive.hostPath("Users/Anna/NTUSER.DAT");
  writeHive(user, many);
  const std::string good = readBytes(user);
  ASSERT_GT(good.size(), 3 * 4096u);

  std::string scribbled = good;
  // Starts behind the base block and the 32-byte header of the first bin, then overwrites every
  // seventh byte. The base block stays valid, so the damage only shows when the cells are read.
  for (size_t at = 4096 + 0x20; at < scribbled.size(); at += 7) scribbled[at] = '\x5a';
  std::string badChecksum = good;
  // Offset 0x1FC holds the checksum of the base block. Flipping one bit makes it disagree with a
  // header that is otherwise intact.
  badChecksum[0x1FC] ^= 0x01;
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"only the base block", good.substr(0, 4096)},
      {"cells overwritten", scribbled},
      {"bad header checksum", badChecksum},
      {"empty", ""},
  };
  for (const auto& [what, bytes] : damages) {
    SCOPED_TRACE(what);
    // Each round writes the complete damaged file again, so no case depends on what an earlier one
    // left.
    writeBytes(user, bytes);
    auto exported = run({"export", "HKCU\\Software", "C:\\Temp\\out.reg", "/y"});
    EXPECT_EQ(exported.exitStatus, 1);
    EXPECT_EQ(exported.output, "ERROR: The configuration registry database is corrupt.\r\n");
    EXPECT_FALSE(fs::exists(drive.hostPath("Temp/out.reg")));

    auto imported = importText(regtext::encodeRegFileText("Windows Registry Editor Version 5.00\r\n\r\n"
                                                 "[HKEY_CURRENT_USER\\Software\\Key5]\r\n\"Value\"=\"x\"\r\n"));
    EXPECT_EQ(imported.exitStatus, 1);
    // Export must give one fixed message for all damages, while for import only the ERROR prefix
    // is required.
    EXPECT_EQ(imported.output.rfind("ERROR: ", 0), 0u) << imported.output;
    EXPECT_TRUE(readBytes(user) == bytes);
  }
}

// ---- Real files (shared/realdata): read in place, never copied ----------------------------------------

fs::path realdataFolder(std::string_view sub) { return ferrywise::testing::realdataPath(sub); }

// The real .reg files import into fixture hives, all but the one with an empty hex byte, which fails
// and changes nothing.
TEST_F(RegistryExportImportTest, RealRegFilesImportOrFailCleanly) {
  const fs::path folder = realdataFolder("reg");
  if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is not there";
  // An empty hive for the file that addresses HKU\default. It is loaded through the fixture's
  // platform, and the tool built below finds it through the mount table in the same temporary
  // folder.
  writeHive(drive.hostPath("Default/NTUSER.DAT"), {});
  ASSERT_EQ(run({"load", "HKU\\default", "C:\\Default\\NTUSER.DAT"}).exitStatus, 0);
  // Maps the data folder as drive R:, so the tool opens the files where they lie.
  auto drives = DriveMap::parse(drive.mapping('C') + ";R=" + folder.string());
  ASSERT_TRUE(drives);
  auto files = std::make_shared<PosixFileSystem>(*drives);
  // With Fresh as the profile, HKCU has no hive at first; the first import into it has to create
  // one.
  auto environment = std::make_shared<PosixEnvironment>(
      *drives, ferrywise::testing::variablesFrom({{"TEMP", "C:\\Temp"}, {"USERPROFILE", "C:\\Users\\Fresh"}}));
  // The fixture's mount table, where HKU\default is loaded.
  PosixRegistryTool tool(files, environment, std::make_shared<MountTable>(MountTable::folderIn(drive.hostPath("Temp"))));

  const std::string user = drive.hostPath("Users/Fresh/NTUSER.DAT");
  const std::string machine = drive.hostPath("Windows/System32/config/SOFTWARE");
  const std::string defaultHive = drive.hostPath("Default/NTUSER.DAT");
  // A case that must fail uses only `file` and `hive`; its other fields stay empty.
  struct Case {
    const char* file;
    bool imports;
    std::string hive;  // where a value lands
    std::string key;
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"scoop_saturn_install_HKCU.reg", true, user, "SOFTWARE\\Saturn PCB Design, Inc.\\PCB Toolkit", "Toolkit_Theme", "2"},
      {"ansible_win_regmerge_settings3.reg", true, machine, "Wow6432Node\\Cow Corp\\Moo Monitor", "BIGCAT_HOME",
       "C:\\Bigcat97"},
      {"win11debloat_Sysprep_Hide_Onedrive_Folder.reg", true, defaultHive,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "HideOneDriveExplorer",
       "reg add HKCU\\Software\\Classes\\CLSID\\{018D5C66-4533-4307-9B53-224DE2ED1FE6} /v "
       "System.IsPinnedToNameSpaceTree /t REG_DWORD /d 0 /f"},
      {"ansible_win_regmerge_settings2.reg", false, machine, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!fs::exists(folder / c.file)) continue;
    // A hive that does not exist yet counts as empty, because Fresh has none until an import
    // creates it.
    const std::string before = fs::exists(c.hive) ? readBytes(c.hive) : "";
    auto outcome = tool.run({"import", std::string("R:\\") + c.file});
    ASSERT_TRUE(outcome);
    if (!c.imports) {
      EXPECT_EQ(outcome->exitStatus, 1);
      EXPECT_NE(outcome->output.find("пустой байт"), std::string::npos) << outcome->output;
      EXPECT_TRUE(readBytes(c.hive) == before);
      continue;
    }
    ASSERT_EQ(outcome->exitStatus, 0) << outcome->output;
    Snapshot s = snapshot(c.hive, c.key);
    bool found = false;
    // s[""] is the key itself. The value is searched for by name because the same key may hold
    // others.
    for (const auto& v : s[""]) {
      if (v.name == c.name) {
        found = true;
        EXPECT_EQ(v.type, regtext::kRegSz);
        EXPECT_EQ(v.data, regtext::regStringData(c.text));
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
  // The Explorer key of the hand-written file lands in the SOFTWARE hive with its dwords.
  Snapshot nav = snapshot(machine, "Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\NavPane\\ShowOneDrive");
  EXPECT_EQ(nav[""].size(), 9u);
}

// Every real hive exports as a whole; the export imports into an empty hive that then holds exactly the
// same keys and values.
TEST_F(RegistryExportImportTest, RealHivesExportAndImportBackEqual) {
  const fs::path folder = realdataFolder("hives");
  if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is not there";
  auto drives = DriveMap::parse(drive.mapping('C') + ";R=" + folder.string());
  ASSERT_TRUE(drives);
  auto files = std::make_shared<PosixFileSystem>(*drives);
  auto environment = std::make_shared<PosixEnvironment>(*drives, ferrywise::testing::variablesFrom({{"TEMP", "C:\\Temp"}}));
  PosixRegistryTool tool(files, environment, std::make_shared<MountTable>(MountTable::folderIn(drive.hostPath("Temp"))));

  int checked = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Files with .LOG in the name are the transaction logs that Windows keeps next to a hive; they
    // are not hives themselves.
    if (name.find(".LOG") != std::string::npos) continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(tool.run({"load", "HKU\\Real", "R:\\" + name})->exitStatus, 0);
    auto exported = tool.run({"export", "HKU\\Real", "C:\\Temp\\real.reg", "/y"});
    ASSERT_EQ(exported->exitStatus, 0) << exported->output;

    const std::string copy = drive.hostPath("Temp/copy.dat");
    // The result is false on success, hence ASSERT_FALSE. The copy has to be empty again for each
    // hive, or keys from the previous one would spoil the comparison.
    ASSERT_FALSE(writeEmptyHive(copy));
    ASSERT_EQ(tool.run({"load", "HKU\\Copy", "C:\\Temp\\copy.dat"})->exitStatus, 0);
    // The exported key lines name HKU\Real; without the rename the import would go back into the
    // real hive's mount instead of the copy.
    writeBytes(drive.hostPath("Temp/copy.reg"),
               renamedRoot(readBytes(drive.hostPath("Temp/real.reg")), "HKEY_USERS\\Real", "HKEY_USERS\\Copy"));
    auto imported = tool.run({"import", "C:\\Temp\\copy.reg"});
    ASSERT_EQ(imported->exitStatus, 0) << imported->output;

    Snapshot original = snapshot(entry.path().string(), "");
    // Two empty snapshots would also be equal, so this makes sure that a substantial hive was
    // really read.
    EXPECT_GT(original.size(), 1000u);
    EXPECT_TRUE(snapshot(copy, "") == original);
    // Both names must be free again before the next round, because loading under a taken name
    // fails.
    EXPECT_EQ(tool.run({"unload", "HKU\\Real"})->exitStatus, 0);
    EXPECT_EQ(tool.run({"unload", "HKU\\Copy"})->exitStatus, 0);
    ++checked;
  }
  // A folder that holds no hive at all would otherwise pass without testing anything.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace ferrywise::platform::posix
