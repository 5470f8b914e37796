/*
 * Tests the registry on hive files from both ends: what HiveEditor writes is read back with
 * libhivex directly, and what HivexRegistry reads comes from hives built by the fixture helpers.
 * The registry tests share a temporary drive and a platform whose user profile is C:\Users\Bob;
 * each writes a hive file first and then opens keys, since an open key keeps the contents it was
 * opened with. The last tests feed in damaged and randomly altered images, which may produce
 * errors but must not crash the reader.
 */
#include "platform/posix/hivex_registry.h"

#include <gtest/gtest.h>
#include <hivex.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/posix/hive_writer.h"
#include "platform/posix/hivex_handle.h"
#include "support/hive_fixture.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"

namespace ferrywise::platform::posix {
namespace {

using namespace std::string_literals;
using ferrywise::testing::HiveKey;
using ferrywise::testing::HiveValue;
using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;
using ferrywise::testing::writeHive;

// UTF-16LE bytes of `units`, exactly as given.
std::string utf16(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    // Low byte first whatever the host's byte order: U+0401 becomes 01 04. Surrogates are not
    // checked, which lets a test write an unpaired one.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, std::string_view bytes) {
  // The hive's folder may not exist yet, and an ofstream does not create folders. Truncating
  // matters too, or a shorter image would keep the tail of the previous one.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// libhivex used directly, to check what our writer produced without our reader in between.
class HivexFile {
 public:
  // Flags of 0 open the hive read-only. A failed open leaves a null handle, so check ok() before
  // calling anything else.
  explicit HivexFile(const std::string& path) : hive_(hivex_open(path.c_str(), 0)) {}
  ~HivexFile() {
    if (hive_) hivex_close(hive_);
  }
  // The destructor closes the handle, so a copy would close it a second time.
  HivexFile(const HivexFile&) = delete;
  HivexFile& operator=(const HivexFile&) = delete;

  bool ok() const { return hive_ != nullptr; }
  hive_node_h root() const { return hivex_root(hive_); }
  std::vector<std::string> children(hive_node_h node) const {
    std::vector<std::string> names;
    // hivex returns a malloc'd array ended by a zero handle, or null on failure. The loop
    // condition covers both, and the array and each name in it are the caller's to free.
    hive_node_h* list = hivex_node_children(hive_, node);
    for (hive_node_h* c = list; c && *c; ++c) {
      char* name = hivex_node_name(hive_, *c);
      names.emplace_back(name ? name : "<bad>");
      std::free(name);
    }
    std::free(list);
    return names;
  }
  // The child spelled exactly `name`; 0 when there is none.
  hive_node_h child(hive_node_h node, const std::string& name) const {
    hive_node_h found = 0;
    hive_node_h* list = hivex_node_children(hive_, node);
    // The search stops at the first match through !found, not with a break, so the current name is
    // still freed. The comparison is by exact bytes, which lets a test check the stored spelling.
    for (hive_node_h* c = list; c && *c && !found; ++c) {
      char* got = hivex_node_name(hive_, *c);
      if (got && name == got) found = *c;
      std::free(got);
    }
    std::free(list);
    return found;
  }
  struct Value {
    std::string name;
    int type;
    std::string data;
    bool operator==(const Value&) const = default;
  };
  std::vector<Value> values(hive_node_h node) const {
    std::vector<Value> out;
    hive_value_h* list = hivex_node_values(hive_, node);
    for (hive_value_h* v = list; v && *v; ++v) {
      char* key = hivex_value_key(hive_, *v);
      hive_type type{};
      size_t length = 0;
      char* data = hivex_value_value(hive_, *v, &type, &length);
      // The data is copied with its length because it may contain zero bytes. A name or value that
      // hivex cannot read shows up as "<bad>", so it fails the comparison instead of vanishing
      // from the list.
      out.push_back({key ? key : "<bad>", static_cast<int>(rawType(type)), data ? std::string(data, length) : "<bad>"});
      std::free(key);
      std::free(data);
    }
    std::free(list);
    return out;
  }

 private:
  hive_h* hive_;
};

// Little-endian, as hive files store their numbers: 0x01020304 gives the bytes 04 03 02 01.
std::string dwordBytes(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }

TEST(HiveWriter, EmptyHiveIsAValidHiveWithABareRoot) {
  TempDrive drive;
  std::string path = drive.hostPath("empty.hive");
  // The writer returns an error when it fails, so a false result means success; the editor's
  // setters and commit are checked in the same way.
  ASSERT_FALSE(writeEmptyHive(path));

  std::string image = readFile(path);
  // A 4096-byte base block followed by one 4096-byte bin, which is why the "hbin" signature is
  // looked for at offset 4096.
  ASSERT_EQ(image.size(), 8192u);
  EXPECT_EQ(image.substr(0, 4), "regf");
  EXPECT_EQ(image.substr(4, 4), image.substr(8, 4)) << "equal sequence numbers: a clean hive";
  EXPECT_EQ(image.substr(0x14, 8), dwordBytes(1) + dwordBytes(5)) << "version 1.5";
  EXPECT_EQ(image.substr(4096, 4), "hbin");

  HivexFile hive(path);
  ASSERT_TRUE(hive.ok()) << std::strerror(errno);
  EXPECT_TRUE(hive.children(hive.root()).empty());
  EXPECT_TRUE(hive.values(hive.root()).empty());
}

TEST(HiveEditor, KeysAndValuesReadBackWithHivex) {
  TempDrive drive;
  std::string path = drive.hostPath("user.hive");
  ASSERT_FALSE(writeEmptyHive(path));
  {
    auto editor = HiveEditor::open(path);
    ASSERT_TRUE(editor) << editor.error().message();
    auto app = editor->ensureKey("Software\\Vendor\\Программа");
    ASSERT_TRUE(app) << app.error().message();
    // Differs from the first path in case and has a doubled and a trailing separator, so it also
    // shows that empty path components are skipped.
    auto again = editor->ensureKey("SOFTWARE\\vendor\\\\ПРОГРАММА\\");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *app) << "an existing key is found case-blind, not added twice";
    auto sibling = editor->ensureKey("Software\\Другой");
    ASSERT_TRUE(sibling);

    ASSERT_FALSE(editor->setString(*app, "DisplayName", "Первая"));
    // An empty name stands for the key's default value.
    ASSERT_FALSE(editor->setString(*app, "", "по умолчанию"));
    ASSERT_FALSE(editor->setString(*app, "Path", "%ProgramFiles%\\App", RegType::ExpandString));
    ASSERT_FALSE(editor->setDword(*app, "Count", 0x01020304));
    // An empty hive is 8192 bytes in all, so a value of 20000 bytes forces the file to grow.
    ASSERT_FALSE(editor->setValue(*app, "Blob", RegType::Binary, std::string(20000, '\x5A')));
    ASSERT_FALSE(editor->setString(*app, "DISPLAYNAME", "Вторая")) << "replaces the value, keeps its spelling";
    // Nothing is read back until the commit has succeeded and the editor has gone out of scope.
    ASSERT_FALSE(editor->commit());
  }

  HivexFile hive(path);
  ASSERT_TRUE(hive.ok());
  EXPECT_EQ(hive.children(hive.root()), std::vector<std::string>{"Software"});
  hive_node_h software = hive.child(hive.root(), "Software");
  EXPECT_EQ(hive.children(software), (std::vector<std::string>{"Vendor", "Другой"}));
  hive_node_h vendor = hive.child(software, "Vendor");
  hive_node_h app = hive.child(vendor, "Программа");
  ASSERT_NE(app, 0u);
  EXPECT_EQ(hive.children(app).size(), 0u);

  auto values = hive.values(app);
  using V = HivexFile::Value;
  // The values are expected in the order they were first set. Setting DISPLAYNAME changed the data
  // of the first entry without moving or renaming it. Strings are stored as UTF-16LE with a
  // two-byte terminator, and the DWORD 0x01020304 appears low byte first.
  EXPECT_EQ(values, (std::vector<V>{
                        {"DisplayName", 1, utf16(u"Вторая") + "\0\0"s},
                        {"", 1, utf16(u"по умолчанию") + "\0\0"s},
                        {"Path", 2, utf16(u"%ProgramFiles%\\App") + "\0\0"s},
                        {"Count", 4, "\x04\x03\x02\x01"s},
                        {"Blob", 3, std::string(20000, '\x5A')},
                    }));
}

TEST(HiveEditor, RefusesFilesThatAreNotHives) {
  TempDrive drive;
  drive.writeText("text.txt", "not a hive");
  // A missing file must be reported as NotFound; for a file that exists but is no hive, the test
  // asks just for an error.
  auto missing = HiveEditor::open(drive.hostPath("none.hive"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(HiveEditor::open(drive.hostPath("text.txt")));
}

// Gives each test an empty drive and a platform on top of it. No hive exists at first, so a test
// writes one with writeHive before it expects a key to open.
class HivexRegistryTest : public ::testing::Test {
 protected:
  HivexRegistryTest() : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})) {}

  // The host path of NTUSER.DAT inside the profile folder that USERPROFILE names, which is where
  // the CurrentUser hive is looked for.
  std::string userHive() const { return drive.hostPath("Users/Bob/NTUSER.DAT"); }

  Result<std::unique_ptr<RegistryKey>> open(std::string_view path, RegistryHive hive = RegistryHive::CurrentUser) {
    return platform.registry->openKey(hive, path);
  }

  // Must be declared before platform: members are constructed in declaration order, and platform
  // is built from drive.
  TempDrive drive;
  Platform platform;
};

TEST_F(HivexRegistryTest, KeysMatchWithoutRegardToCaseInAnyScript) {
  writeHive(userHive(), {{"Software\\Vendor\\Программа Ёлка", {}}, {"Software\\Ärger", {}}});
  struct Case {
    std::string path;
    bool found;
  };
  // Case is ignored beyond ASCII, extra separators are dropped, and an empty path opens the hive's
  // root. A name must still match as a whole, so "Программа" does not find "Программа Ёлка", and Е
  // and Ё remain different letters.
  for (const auto& c : std::vector<Case>{
           {"Software\\Vendor\\Программа Ёлка", true},
           {"SOFTWARE\\VENDOR\\ПРОГРАММА ЁЛКА", true},
           {"software\\vendor\\программа ёлка", true},
           {"Software\\ärger", true},
           {"\\Software\\\\Vendor\\", true},
           {"", true},
           {"Software\\Vendor\\Программа", false},
           {"Software\\Vendor\\Программа Ёлка\\Deeper", false},
           {"Software\\Vendor\\Программа Елка", false},
       }) {
    SCOPED_TRACE(c.path);
    auto key = open(c.path);
    EXPECT_EQ(key.ok(), c.found);
    if (!key.ok()) {
      EXPECT_EQ(key.error().kind(), ErrorKind::NotFound);
    }
  }
}

TEST_F(HivexRegistryTest, ListsSubkeysAsSpelled) {
  writeHive(userHive(), {{"Software\\Zeta", {}}, {"Software\\alpha", {}}, {"Software\\Приложение", {}}, {"Other", {}}});
  auto key = open("software");
  ASSERT_TRUE(key) << key.error().message();
  auto names = (*key)->subkeyNames();
  ASSERT_TRUE(names);
  // Sorting makes the check independent of the order in which the hive lists its keys. The
  // comparison is by bytes, so upper-case "Zeta" comes before "alpha" and Cyrillic comes last.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Zeta", "alpha", "Приложение"}));

  auto leaf = open("Software\\Zeta");
  ASSERT_TRUE(leaf);
  EXPECT_TRUE((*leaf)->subkeyNames()->empty());
}

TEST_F(HivexRegistryTest, ReadsStringValues) {
  // The raw entries bypass the normal string encoding to store data that a well-behaved program
  // would not: no terminator, several terminators, an odd number of bytes, an unpaired surrogate
  // or no data at all.
  writeHive(userHive(), {{"Software\\App",
                          {{"DisplayName", "Приложение 😀"},
                           {"", "default text"},
                           {"Empty", ""},
                           HiveValue::expandString("Icon", "%ProgramFiles%\\App\\app.exe,0"),
                           HiveValue::raw("Inner", RegType::String, utf16(std::u16string(u"a\0b", 3)) + "\0\0"s),
                           HiveValue::raw("Trailing", RegType::String, utf16(u"text") + std::string(6, '\0')),
                           HiveValue::raw("Unterminated", RegType::String, utf16(u"bare")),
                           HiveValue::raw("Odd", RegType::String, utf16(u"ab") + "c"),
                           HiveValue::raw("Lone", RegType::String, utf16(std::u16string{u'x', char16_t(0xD800), u'y'})),
                           HiveValue::raw("OnlyNul", RegType::String, "\0\0"s),
                           HiveValue::raw("NoData", RegType::String, "")}}});
  auto key = open("SOFTWARE\\app");
  ASSERT_TRUE(key) << key.error().message();
  struct Case {
    std::string name;
    std::string text;
  };
  // Zero characters are dropped at the end but kept inside, so "a\0b" survives whole. For "Odd"
  // the bytes 61 00 62 00 63 decode to "ab", as the lone fifth byte is no full UTF-16 unit. The
  // unpaired surrogate 0xD800 becomes U+FFFD, which is EF BF BD in UTF-8.
  for (const auto& c : std::vector<Case>{
           {"DisplayName", "Приложение 😀"},
           {"displayname", "Приложение 😀"},
           {"", "default text"},
           {"Empty", ""},
           {"Icon", "%ProgramFiles%\\App\\app.exe,0"},
           {"Inner", "a\0b"s},
           {"Trailing", "text"},
           {"Unterminated", "bare"},
           {"Odd", "ab"},
           {"Lone", "x\xEF\xBF\xBDy"},
           {"OnlyNul", ""},
           {"NoData", ""},
       }) {
    SCOPED_TRACE(c.name);
    auto text = (*key)->readString(c.name);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(HivexRegistryTest, OtherValueTypesAndMissingValuesAreErrors) {
  writeHive(userHive(), {{"Software\\App",
                          {HiveValue::dword("Size", 42), HiveValue::binary("Blob", "\x01\x02"),
                           HiveValue::raw("Multi", RegType::MultiString, utf16(std::u16string(u"a\0b\0\0", 5))),
                           HiveValue::raw("Big", RegType::Qword, std::string(8, '\1'))}},
                         {"Software\\NoDefault", {{"Named", "x"}}}});
  auto key = open("Software\\App");
  ASSERT_TRUE(key);
  // The error kind has to tell a value of another type from an absent one, so that a caller can
  // treat NotFound as simply not there.
  for (const char* name : {"Size", "Blob", "Multi", "Big"}) {
    SCOPED_TRACE(name);
    auto text = (*key)->readString(name);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().kind(), ErrorKind::NotFound) << "present, but not a string";
  }
  auto missing = (*key)->readString("DisplayName");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // The key exists and has a named value, but an unset default value is still NotFound rather than
  // an empty string.
  auto noDefault = (*open("Software\\NoDefault"))->readString("");
  ASSERT_FALSE(noDefault);
  EXPECT_EQ(noDefault.error().kind(), ErrorKind::NotFound);
}

TEST_F(HivexRegistryTest, MissingHivesAndKeysAreNotFound) {
  writeHive(userHive(), {{"Software", {}}});
  // Two ways to have no user hive: no USERPROFILE at all, and a profile folder without a hive file
  // in it.
  auto withoutProfile = platformOn(drive, {});
  auto aliceWithoutHive = platformOn(drive, {{"USERPROFILE", "C:\\Users\\Alice"}});
  struct Case {
    const Platform* platform;
    RegistryHive hive;
    std::string path;
  };
  // The bare roots of LocalMachine and Users are NotFound too: the cases with an empty path show
  // that neither can be opened as a key.
  for (const auto& c : std::vector<Case>{
           {&platform, RegistryHive::CurrentUser, "Software\\Missing"},
           {&aliceWithoutHive, RegistryHive::CurrentUser, "Software"},
           {&withoutProfile, RegistryHive::CurrentUser, "Software"},
           {&platform, RegistryHive::LocalMachine, "SOFTWARE\\Microsoft"},
           {&platform, RegistryHive::LocalMachine, "SYSTEM\\CurrentControlSet"},
           {&platform, RegistryHive::LocalMachine, ""},
           {&platform, RegistryHive::Users, "NotMounted\\Software"},
           {&platform, RegistryHive::Users, ""},
       }) {
    SCOPED_TRACE(c.path);
    auto key = c.platform->registry->openKey(c.hive, c.path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), ErrorKind::NotFound) << key.error().message();
  }
}

TEST_F(HivexRegistryTest, HklmSoftwareIsTheSystemDrivesSoftwareHive) {
  // The host spells the path in lower case; Windows finds it regardless.
  writeHive(drive.hostPath("windows/system32/config/software"),
            {{"Microsoft\\Windows\\CurrentVersion\\Uninstall\\App1", {{"DisplayName", "App One"}}},
             {"WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", {}}});
  // The same files seen as drive D, with SystemDrive set to match, so the loop shows that the
  // hive's location follows SystemDrive and is not fixed to C.
  auto onD = platformOn(drive, {{"SystemDrive", "D:"}}, 'D');
  for (const Platform* p : {&platform, &onD}) {
    auto uninstall = p->registry->openKey(RegistryHive::LocalMachine, "software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    ASSERT_TRUE(uninstall) << uninstall.error().message();
    EXPECT_EQ(*(*uninstall)->subkeyNames(), std::vector<std::string>{"App1"});
    auto root = p->registry->openKey(RegistryHive::LocalMachine, "SOFTWARE");
    ASSERT_TRUE(root);
    // The two subkeys are Microsoft and WOW6432Node: the "SOFTWARE" component selects the hive,
    // and the hive's root takes its place.
    EXPECT_EQ(root->get()->subkeyNames()->size(), 2u);
    auto entry = p->registry->openKey(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*(*entry)->readString("DisplayName"), "App One");
  }
  // SystemDrive names a drive that does not hold the files, and the lookup must fail rather than
  // fall back to C.
  auto otherDrive = platformOn(drive, {{"SystemDrive", "E:"}});
  auto none = otherDrive.registry->openKey(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::NotFound);
}

TEST_F(HivexRegistryTest, UsersKeysAreTheMountedHives) {
  std::string hive = drive.hostPath("old/SOFTWARE");
  writeHive(hive, {{"Microsoft\\Windows\\CurrentVersion\\Uninstall\\Old", {{"DisplayName", "Old App"}}}});
  MountTable mounts(MountTable::folderIn(drive.hostPath("mounts")));
  // The registry receives a copy of the table made before anything is mounted. The add and remove
  // below go through `mounts`, so the test relies on copies of a table seeing the same mounts.
  HivexRegistry registry(drive.fileSystem(), platform.environment, std::make_shared<MountTable>(mounts));
  ASSERT_FALSE(mounts.add("FerrywiseTempSoftware", hive));

  auto entry = registry.openKey(RegistryHive::Users, "ferrywisetempsoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OLD");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*(*entry)->readString("DisplayName"), "Old App");
  auto root = registry.openKey(RegistryHive::Users, "FerrywiseTempSoftware");
  ASSERT_TRUE(root);
  EXPECT_EQ(*(*root)->subkeyNames(), std::vector<std::string>{"Microsoft"});

  // Mount names ignore case when removed, as they do when opened above. The next open must notice
  // the removal, so the registry cannot go on serving the hive it read earlier.
  ASSERT_FALSE(mounts.remove("FERRYWISETEMPSOFTWARE"));
  auto gone = registry.openKey(RegistryHive::Users, "FerrywiseTempSoftware\\Microsoft");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
}

TEST_F(HivexRegistryTest, AnOpenKeyKeepsTheHiveAsItWasWhenTheFileChanges) {
  writeHive(userHive(), {{"Software\\App", {{"Version", "1"}}}});
  auto before = open("Software\\App");
  ASSERT_TRUE(before);
  {
    auto editor = HiveEditor::open(userHive());
    ASSERT_TRUE(editor);
    auto app = editor->ensureKey("Software\\App");
    ASSERT_TRUE(app);
    ASSERT_FALSE(editor->setString(*app, "Version", "2"));
    // The extra keys make the commit alter much more of the file than one value, so a key still
    // reading from the file would be likely to show it.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(editor->ensureKey("Software\\Filler" + std::to_string(i)));
    ASSERT_FALSE(editor->commit());
  }
  EXPECT_EQ(*(*before)->readString("Version"), "1");
  auto after = open("Software\\App");
  ASSERT_TRUE(after);
  EXPECT_EQ(*(*after)->readString("Version"), "2");

  // A new, smaller hive written over the file must not pull the pages from under the open key either.
  writeHive(userHive(), {});
  EXPECT_EQ(*(*after)->readString("Version"), "2");
  EXPECT_TRUE((*after)->subkeyNames());
  // Only a new open sees the rewritten file, which no longer has the key, while `after` still
  // answers from the older contents.
  EXPECT_FALSE(open("Software\\App"));
}

TEST_F(HivexRegistryTest, DamagedHivesAreErrors) {
  std::string valid = emptyHiveImage();
  auto withChecksumBroken = valid;
  // The base block's checksum is stored at 0x1FC. XOR with a nonzero value is certain to change
  // the byte, so the stored sum can no longer match.
  withChecksumBroken[0x1FC] ^= 0x55;
  auto withBinSizeZero = valid;
  // The first bin starts at 4096 and has its size at offset 8. The checksum covers only the start
  // of the base block, so it still matches and the bad size has to be caught by itself. A reader
  // stepping from bin to bin by a size of zero would never advance.
  withBinSizeZero.replace(4096 + 8, 4, std::string(4, '\0'));
  auto withRootOutside = valid;
  withRootOutside.replace(0x24, 4, dwordBytes(0x7FFFFFF0));
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(8192, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  struct Case {
    std::string name;
    std::string bytes;
  };
  for (const auto& c : std::vector<Case>{
           {"empty", ""},
           {"a few bytes", "regf"},
           {"base block only", valid.substr(0, 4096)},
           {"truncated bin", valid.substr(0, 6000)},
           {"random bytes", noise},
           {"text", std::string(9000, 'x')},
           {"bad checksum", withChecksumBroken},
           {"bin of size zero", withBinSizeZero},
           {"root outside the file", withRootOutside},
       }) {
    SCOPED_TRACE(c.name);
    writeBytes(userHive(), c.bytes);
    auto key = open("Software");
    ASSERT_FALSE(key);
    // A damaged hive must not pass for a missing one, or its contents would silently count as
    // absent. The message has to name the file by its Windows path.
    EXPECT_NE(key.error().kind(), ErrorKind::NotFound) << key.error().message();
    EXPECT_NE(key.error().message().find("C:\\Users\\Bob\\NTUSER.DAT"), std::string::npos) << key.error().message();
  }
}

// Flips bytes of a hive with keys and values all over its bins and base block (with the checksum made
// right again) and reads everything each time: any outcome but a crash will do.
TEST_F(HivexRegistryTest, MutatedHivesNeverCrashTheReader) {
  writeHive(userHive(), {{"Software\\App",
                          {{"DisplayName", "Приложение"}, {"", "default"}, HiveValue::dword("N", 1),
                           HiveValue::binary("Big", std::string(5000, 'b'))}},
                         {"Software\\Другое\\Deep", {{"X", "y"}}}});
  const std::string original = readFile(userHive());
  // The generator's sequence is fixed by the C++ standard, so this seed replays the same 400
  // images on each run.
  std::mt19937 random(20240611);
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    std::string image = original;
    int flips = 1 + static_cast<int>(random() % 4);
    bool header = random() % 4 == 0;
    for (int i = 0; i < flips; ++i) {
      // About a quarter of the rounds alter the base block, at offsets 0x04 to 0x2F, which spares
      // the "regf" signature at the start. The others alter any byte after the first 4096. A
      // random byte may equal the old one, so a round can leave the image unchanged.
      size_t at = header ? 0x04 + random() % 0x2C : 4096 + random() % (image.size() - 4096);
      image[at] = static_cast<char>(random());
    }
    if (header) {
      // The checksum is the XOR of the 127 little-endian words before 0x1FC. Without recomputing
      // it, the altered headers would be turned away at the checksum and the code behind that
      // check would go untested. Each word is built from its highest byte down: "regf", bytes 72
      // 65 67 66, gives 0x66676572.
      uint32_t sum = 0;
      for (size_t at = 0; at < 0x1FC; at += 4) {
        uint32_t word = 0;
        for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(image[at + static_cast<size_t>(b)]);
        sum ^= word;
      }
      image.replace(0x1FC, 4, dwordBytes(sum));
    }
    writeBytes(userHive(), image);
    for (const char* path : {"", "Software", "Software\\App", "Software\\Другое\\Deep"}) {
      auto key = open(path);
      // An error is a fine outcome here, so the round just moves on to the next path.
      if (!key) continue;
      ++opened;
      (void)(*key)->subkeyNames();
      // The names cover strings, the default value, a DWORD and a large binary value, and most
      // keys lack some of them, so failed lookups run on altered data too. The results are dropped
      // because their content cannot be predicted.
      for (const char* name : {"DisplayName", "", "N", "Big", "X"}) (void)(*key)->readString(name);
    }
  }
  EXPECT_GT(opened, 0) << "some mutations leave readable keys, so the reads were exercised";
}

}  // namespace
}  // namespace ferrywise::platform::posix
