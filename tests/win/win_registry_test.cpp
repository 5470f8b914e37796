// The registry read through the Win32 API, and reg.exe through the registry tool: keys this test makes under
// HKEY_CURRENT_USER and removes afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "platform/process_registry_tool.h"
#include "platform/win/wide_path.h"
#include "platform/win/win_process.h"
#include "platform/win/win_registry.h"
#include "regtext/reg_text.h"
#include "support/win_temp_folder.h"

namespace ferrywise::platform::win {
namespace {

// A key of its own under HKCU\Software, removed with everything below it.
class ScratchKey {
 public:
  // Creates the key at once, so a test can open it before setting any value. The random suffix
  // keeps runs from sharing a key. A constructor cannot use the ASSERT macros, which return from
  // the function, so failure is thrown and ends the test.
  ScratchKey() : name_("Software\\FerrywiseTest-" + testing::randomSuffix()) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, toWide(name_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("RegCreateKeyExW failed");
    }
    RegCloseKey(key);
  }
  // Deletes the named key itself as well as its subkeys. The result is ignored, since a test may
  // have deleted the key already.
  ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, toWide(name_).c_str()); }
  // A copy would hold the same name, and whichever object died first would delete the key under
  // the other.
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  const std::string& name() const { return name_; }
  // The form reg.exe takes and WinRegistry's error messages print; the Win32 calls and openKey
  // take name(), with the root given separately.
  std::string fullName() const { return "HKEY_CURRENT_USER\\" + name_; }

  // Sets a value of `type` with exactly `bytes` as its data, in the key or a subkey of it.
  void set(const std::string& subkey, const std::string& value, DWORD type, std::string_view bytes) const {
    HKEY key = nullptr;
    std::string path = subkey.empty() ? name_ : name_ + "\\" + subkey;
    // Opens the key or creates it with any missing parents, so "Alpha\\Deeper" works in one call.
    // A failed ASSERT leaves only this helper: the test records the failure and carries on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // EXPECT rather than ASSERT, so that a failure still reaches RegCloseKey. An empty value name
    // writes the key's default value.
    EXPECT_EQ(RegSetValueExW(key, toWide(value).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Stores the text as UTF-16 with its terminating NUL counted in the size, the usual form for a
  // registry string: the eight letters of "Значение" become (8 + 1) * 2 = 18 bytes.
  void setText(const std::string& subkey, const std::string& value, std::string_view text, DWORD type = REG_SZ) const {
    // Held in a local because the view passed to set() points into its buffer.
    std::wstring wide = toWide(text);
    set(subkey, value, type, std::string_view(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2));
  }
  bool exists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, toWide(name_).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

 private:
  std::string name_;
};

// Adds no terminator, unlike setText, so a test decides exactly which bytes are stored: L"abc"
// gives 6 bytes. Embedded NULs survive because the view's length is used.
std::string utf16Bytes(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

TEST(WinRegistry, ReadsStringValuesAsStoredAndRefusesOtherTypes) {
  ScratchKey scratch;
  scratch.setText("", "Name", "Значение");
  scratch.setText("", "", "по умолчанию");
  scratch.setText("", "Path", "%TEMP%\\x", REG_EXPAND_SZ);
  // Takes 10002 bytes with the terminator, so a reader cannot pass with a small fixed buffer.
  scratch.setText("", "Long", std::string(5000, 'L'));
  // The explicit length keeps the inner NUL, where a plain literal would stop at "a". Of the four
  // stored characters the read must return three: the final NUL is dropped as terminator, the
  // inner one kept.
  scratch.set("", "WithNul", REG_SZ, utf16Bytes(std::wstring(L"a\0b\0", 4)));
  // Six bytes with no NUL after them: the reader must take the length from the data size and must
  // not cut off the "c" as if it were a terminator.
  scratch.set("", "Unterminated", REG_SZ, utf16Bytes(L"abc"));
  // Zero bytes of data, without even a terminator, must read as an empty string and not as an
  // error.
  scratch.set("", "Empty", REG_SZ, "");
  DWORD number = 7;
  scratch.set("", "Number", REG_DWORD, std::string_view(reinterpret_cast<const char*>(&number), sizeof number));
  scratch.set("", "Multi", REG_MULTI_SZ, utf16Bytes(std::wstring(L"a\0b\0\0", 5)));

  WinRegistry registry;
  auto key = registry.openKey(RegistryHive::CurrentUser, scratch.name());
  ASSERT_TRUE(key) << key.error().message();
  const std::pair<std::string, std::string> strings[] = {
      {"Name", "Значение"},
      {"NAME", "Значение"},  // value names are case-blind
      {"", "по умолчанию"},
      {"Path", "%TEMP%\\x"},  // not expanded
      {"Long", std::string(5000, 'L')},
      {"WithNul", std::string("a\0b", 3)},
      {"Unterminated", "abc"},
      {"Empty", ""},
  };
  for (const auto& [name, text] : strings) {
    auto got = (*key)->readString(name);
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(*got, text) << name;
  }
  // A multi-string holds text too, yet it is refused by its type like the number.
  for (std::string name : {"Number", "Multi"}) {
    auto got = (*key)->readString(name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(), "значение \"" + name + "\" раздела " + scratch.fullName() + " не является строкой");
  }
  auto missing = (*key)->readString("Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "не удается найти значение \"Nope\" в разделе " + scratch.fullName());
}

TEST(WinRegistry, OpensKeysCaseBlindAndListsSubkeys) {
  ScratchKey scratch;
  const std::vector<std::string> subkeys = {"Alpha", "Бета", std::string(200, 'k'), "with space"};
  for (const auto& subkey : subkeys) scratch.setText(subkey, "v", subkey);
  // A grandchild, absent from the expected list because subkeyNames() returns direct children
  // only.
  scratch.setText("Alpha\\Deeper", "v", "deep");

  WinRegistry registry;
  auto key = registry.openKey(RegistryHive::CurrentUser, scratch.name());
  ASSERT_TRUE(key) << key.error().message();
  auto names = (*key)->subkeyNames();
  ASSERT_TRUE(names) << names.error().message();
  // The registry promises no useful order of enumeration, so both lists are sorted before they are
  // compared.
  std::sort(names->begin(), names->end());
  auto expected = subkeys;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*names, expected);

  // Case-blind, with empty elements dropped.
  std::string spelled = "\\" + scratch.name() + "\\\\alpha\\DEEPER\\";
  // Lowers the "S" of "Software", giving a path like "\\software\\...\\\\alpha\\DEEPER\\": a
  // leading, a doubled and a trailing separator, with every level under the scratch key in the
  // wrong case.
  std::transform(spelled.begin(), spelled.end(), spelled.begin(), [](char c) { return c == 'S' ? 's' : c; });
  auto deep = registry.openKey(RegistryHive::CurrentUser, spelled);
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_EQ(*(*deep)->readString("v"), "deep");
  // A key without subkeys gives a successful, empty list, not an error.
  auto leaf = (*deep)->subkeyNames();
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->empty());

  auto missing = registry.openKey(RegistryHive::CurrentUser, scratch.name() + "\\Missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "не удается найти раздел реестра " + scratch.fullName() + "\\Missing");
  // HKEY_USERS names its hives by the first element; alone it is no key to read.
  auto users = registry.openKey(RegistryHive::Users, "");
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().message(), "не удается найти раздел реестра HKEY_USERS");
}

TEST(WinRegistry, ReadsTheMachineHive) {
  WinRegistry registry;
  auto software = registry.openKey(RegistryHive::LocalMachine, "SOFTWARE");
  ASSERT_TRUE(software) << software.error().message();
  auto names = (*software)->subkeyNames();
  ASSERT_TRUE(names) << names.error().message();
  // Unlike openKey, this comparison is case-sensitive: names are listed in the case they were
  // stored in.
  EXPECT_NE(std::find(names->begin(), names->end(), "Microsoft"), names->end());
  auto version = registry.openKey(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(version) << version.error().message();
  auto product = (*version)->readString("ProductName");
  ASSERT_TRUE(product) << product.error().message();
  EXPECT_FALSE(product->empty());
}

// The space and the Cyrillic letters make the path test argument quoting and wide conversion on
// the way to reg.exe.
std::string regFile(const testing::WinTempFolder& folder) { return folder.at("Экспорт ветки.reg"); }

// reg export writes UTF-16LE with its mark and CRLF lines; reg import reads it back into the registry.
TEST(ProcessRegistryTool, ExportAndImportRoundTrip) {
  testing::WinTempFolder folder;
  ScratchKey scratch;
  scratch.setText("", "Name", "Значение с пробелом");
  scratch.setText("", "Path", "C:\\Users\\Анна\\Documents", REG_EXPAND_SZ);
  scratch.setText("Вложенный", "", "default");
  // Four different bytes, so a swapped byte order would show in both the exported text and the
  // value read back.
  DWORD number = 0x12345678;
  scratch.set("", "Number", REG_DWORD, std::string_view(reinterpret_cast<const char*>(&number), sizeof number));

  ProcessRegistryTool tool(std::make_shared<WinProcessLauncher>());
  // "/y" overwrites without asking, so the tool never waits for an answer. Success has two levels:
  // the result says whether the process ran, exitStatus whether reg.exe did its work.
  auto exported = tool.run({"export", scratch.fullName(), regFile(folder), "/y"});
  ASSERT_TRUE(exported) << exported.error().message();
  ASSERT_EQ(exported->exitStatus, 0) << exported->output;
  std::string bytes = testing::WinTempFolder::readPath(regFile(folder));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // CR and LF as UTF-16LE, two bytes each. The length is explicit because the literal contains
  // NULs.
  EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);
  auto text = regtext::decodeRegFileText(bytes);
  ASSERT_TRUE(text) << text.error().message();
  // rfind from position 0 can match only at the start, so this also shows that decoding removed
  // the byte order mark.
  EXPECT_EQ(text->rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << *text;
  EXPECT_NE(text->find("[" + scratch.fullName() + "\\Вложенный]"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Name\"=\"Значение с пробелом\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Number\"=dword:12345678"), std::string::npos) << *text;

  // Removes the original, so that whatever is read below can only have come from the import. The
  // import makes the key again under the same name, and the destructor of scratch removes that
  // copy.
  RegDeleteTreeW(HKEY_CURRENT_USER, toWide(scratch.name()).c_str());
  ASSERT_FALSE(scratch.exists());
  auto imported = tool.run({"import", regFile(folder)});
  ASSERT_TRUE(imported) << imported.error().message();
  ASSERT_EQ(imported->exitStatus, 0) << imported->output;

  WinRegistry registry;
  auto key = registry.openKey(RegistryHive::CurrentUser, scratch.name());
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*(*key)->readString("Name"), "Значение с пробелом");
  // reg export writes this type as hex bytes, not quoted text, so it is checked here by its value
  // and not in the exported text above.
  EXPECT_EQ(*(*key)->readString("Path"), "C:\\Users\\Анна\\Documents");
  auto nested = registry.openKey(RegistryHive::CurrentUser, scratch.name() + "\\Вложенный");
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(*(*nested)->readString(""), "default");
  // Read through the API because readString refuses numbers. The size must hold the buffer's
  // length before the call, and the type filter makes the call fail if the import changed the
  // type.
  DWORD back = 0, size = sizeof back;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, toWide(scratch.name()).c_str(), L"Number", RRF_RT_REG_DWORD, nullptr, &back,
                         &size),
            ERROR_SUCCESS);
  EXPECT_EQ(back, number);

  // A key that is not there fails with a status and the tool's words, not with an error of the launcher.
  auto missing = tool.run({"export", scratch.fullName() + "\\Missing", folder.at("missing.reg"), "/y"});
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_NE(missing->exitStatus, 0);
}

// A hive file mounted under HKEY_USERS is read through the registry, then unmounted.
TEST(ProcessRegistryTool, LoadedHiveIsReadUnderUsers) {
  testing::WinTempFolder folder;
  ScratchKey scratch;
  scratch.setText("Inner", "Value", "из куста");
  ProcessRegistryTool tool(std::make_shared<WinProcessLauncher>());
  std::string hive = folder.at("hive.dat");
  auto saved = tool.run({"save", scratch.fullName(), hive, "/y"});
  ASSERT_TRUE(saved) << saved.error().message();
  std::string mount = "FerrywiseTest-" + testing::randomSuffix();
  auto loaded = tool.run({"load", "HKU\\" + mount, hive});
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Looked at only after both commands have run, so the skip message can show the output of each.
  // When the save fails there is no hive file, and the load fails with it.
  if (saved->exitStatus != 0 || loaded->exitStatus != 0) {
    if (testing::runningUnderWine()) {
      GTEST_SKIP() << "Wine cannot save and load a hive (save: " << saved->exitStatus << " " << saved->output
                   << "; load: " << loaded->exitStatus << " " << loaded->output << ")";
    }
    GTEST_SKIP() << "loading a hive needs administrator rights (save: " << saved->output << "; load: " << loaded->output
                 << ")";
  }
  WinRegistry registry;
  {
    // The inner scope closes the key before the unload: Windows refuses to unload a hive while a
    // handle into it is open.
    auto key = registry.openKey(RegistryHive::Users, mount + "\\Inner");
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*(*key)->readString("Value"), "из куста");
  }
  auto unloaded = tool.run({"unload", "HKU\\" + mount});
  ASSERT_TRUE(unloaded) << unloaded.error().message();
  EXPECT_EQ(unloaded->exitStatus, 0) << unloaded->output;
  // The mount point must be gone, which shows that the earlier read came from the mounted file.
  EXPECT_FALSE(registry.openKey(RegistryHive::Users, mount));
}

}  // namespace
}  // namespace ferrywise::platform::win
