// Hives written by Windows itself (see shared/realdata/PROVENANCE.md), read in place and never copied:
// mounted with the registry tool, walked with the registry and checked against libhivex used directly.
#include <gtest/gtest.h>
#include <hivex.h>

#include <deque>
#include <filesystem>
#include <set>

#include "platform/posix/hivex_handle.h"
#include "platform/posix/hivex_registry.h"
#include "platform/posix/posix_registry_tool.h"
#include "platform/unicode_case.h"
#include "support/test_platform.h"
#include "support/realdata.h"

namespace ferrywise::platform::posix {
namespace {

namespace fs = std::filesystem;

fs::path hivesFolder() { return ferrywise::testing::realdataPath("hives"); }

// Puts the hives folder on drive R and joins a registry tool and a registry over it. A test loads
// a file with the tool, reads it through the registry and unloads it again.
class RealHives : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so no test meets the pointers below
    // while they are null.
    if (!fs::is_directory(hivesFolder())) GTEST_SKIP() << hivesFolder() << " is not there";
    auto drives = DriveMap::parse("R=" + hivesFolder().string());
    files = std::make_shared<PosixFileSystem>(*drives);
    environment = std::make_shared<PosixEnvironment>(*drives, ferrywise::testing::variablesFrom({}));
    // Both objects must get the same table: a mount made by the tool is visible to the registry
    // only through it.
    auto mounts = std::make_shared<ferrywise::testing::ScratchMountTable>();
    registry = std::make_shared<HivexRegistry>(files, environment, mounts);
    tool = std::make_shared<PosixRegistryTool>(files, environment, mounts);
  }

  // Mounts the file under `mount`; false when the tool refused it.
  bool load(const std::string& mount, const std::string& file) {
    auto outcome = tool->run({"load", "HKU\\" + mount, "R:\\" + file});
    // No outcome at all is a test failure. A non-zero exit status is a legitimate refusal, left
    // for the caller to judge, but its output must begin with `ERROR: `.
    EXPECT_TRUE(outcome);
    if (outcome && outcome->exitStatus != 0) {
      EXPECT_EQ(outcome->output.rfind("ERROR: ", 0), 0u) << outcome->output;
    }
    return outcome && outcome->exitStatus == 0;
  }

  std::shared_ptr<PosixFileSystem> files;
  std::shared_ptr<PosixEnvironment> environment;
  std::shared_ptr<HivexRegistry> registry;
  std::shared_ptr<PosixRegistryTool> tool;
};

// Takes over a string that libhivex allocated, frees it and turns null into an empty string.
std::string freeString(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// Walks up to `limit` keys breadth-first with libhivex and checks that the registry opens each by its path,
// lists the same subkeys and reads every string value (and refuses the others).
void compareWithHivex(const Registry& registry, const std::string& mount, const std::string& hostFile, size_t limit) {
  // Flags of 0 open the file read-only, so this second view can stand beside the mounted one
  // without changing the hive.
  hive_h* hive = hivex_open(hostFile.c_str(), 0);
  ASSERT_NE(hive, nullptr);
  struct Pending {
    hive_node_h node;
    std::string path;
  };
  // The root has an empty path and each child adds a backslash and its name, so `mount + path` is
  // a valid key at any level: `Real0`, then `Real0\Software`.
  std::deque<Pending> queue{{hivex_root(hive), ""}};
  size_t keys = 0, strings = 0;
  while (!queue.empty() && keys < limit) {
    Pending current = queue.front();
    queue.pop_front();
    ++keys;
    SCOPED_TRACE(current.path);
    auto key = registry.openKey(RegistryHive::Users, mount + current.path);
    ASSERT_TRUE(key) << key.error().message();

    std::vector<std::string> expectedNames;
    // libhivex returns a zero-terminated array that the caller must free, or null on failure,
    // which the loop treats as having no children.
    hive_node_h* children = hivex_node_children(hive, current.node);
    for (hive_node_h* c = children; c && *c; ++c) {
      char* name = hivex_node_name(hive, *c);
      if (!name) continue;
      expectedNames.emplace_back(name);
      queue.push_back({*c, current.path + "\\" + expectedNames.back()});
      std::free(name);
    }
    std::free(children);
    auto names = (*key)->subkeyNames();
    ASSERT_TRUE(names) << names.error().message();
    // The comparison covers order as well as content, so the registry has to list subkeys in the
    // order libhivex gives them.
    EXPECT_EQ(*names, expectedNames);

    hive_value_h* values = hivex_node_values(hive, current.node);
    std::vector<std::string> valueNames;
    // The names are collected in step with `values`, with an unreadable one kept as an empty
    // string, so index i means the same value in both.
    for (hive_value_h* v = values; v && *v; ++v) valueNames.push_back(freeString(hivex_value_key(hive, *v)));
    for (size_t i = 0; values && values[i]; ++i) {
      const std::string& name = valueNames[i];
      // The registry reads the first value of a case-blind name; only unambiguous names compare.
      size_t namesakes = 0;
      // The value counts itself, so 1 means that its name is unique. With `Path` and `PATH` in one
      // key both get 2 and are passed over.
      for (const auto& other : valueNames) namesakes += equalFold(other, name) ? 1 : 0;
      if (namesakes != 1) continue;
      hive_type type{};
      size_t length = 0;
      if (hivex_value_type(hive, values[i], &type, &length) != 0) continue;
      auto text = (*key)->readString(name);
      // Only plain and expandable strings are readable as text; for other types, numbers and
      // binary data among them, the registry must return an error.
      if (rawType(type) != hive_t_REG_SZ && rawType(type) != hive_t_REG_EXPAND_SZ) {
        EXPECT_FALSE(text) << "value " << name;
        continue;
      }
      ASSERT_TRUE(text) << "value " << name << ": " << text.error().message();
      ++strings;
      char* own = hivex_value_string(hive, values[i]);
      // `own` ends at its first NUL, while the registry's string may carry one inside. Such a pair
      // would differ without either being wrong, so it is not compared.
      if (own && text->find('\0') == std::string::npos) {
        EXPECT_EQ(*text, own) << "value " << name;
      }
      std::free(own);
    }
    std::free(values);
  }
  hivex_close(hive);
  // Guards against an empty pass: a hive where only the root was reached, or no string was read,
  // would have compared next to nothing.
  EXPECT_GT(keys, 1u);
  EXPECT_GT(strings, 0u);
}

TEST_F(RealHives, EveryHiveReadsAsLibhivexSeesItAndOtherFilesAreRefused) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hivesFolder())) names.push_back(entry.path().filename().string());
  // Directory order is not fixed, so sorting gives each file the same mount name from run to run.
  std::sort(names.begin(), names.end());
  int mounted = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The number rises only after a successful load, so a refused log leaves its name free: if
    // `Real1` is refused for a log, the next hive mounts as `Real1`.
    std::string mount = "Real" + std::to_string(mounted);
    bool isLog = name.find(".LOG") != std::string::npos;
    bool loaded = load(mount, name);
    EXPECT_EQ(loaded, !isLog) << "transaction logs are not hives; every other file is";
    if (!loaded) continue;
    ++mounted;
    // The limit of 400 keys bounds the time spent on large hives. The walk is breadth-first, so
    // the upper levels are covered before deeper ones.
    compareWithHivex(*registry, mount, (hivesFolder() / name).string(), 400);
    EXPECT_EQ(tool->run({"unload", "HKU\\" + mount})->exitStatus, 0);
  }
}

TEST_F(RealHives, KnownKeysAndValues) {
  struct Case {
    std::string file;
    std::string key;
    std::string value;  // read when `text` is set
    std::optional<std::string> text;
  };
  for (const auto& c : std::vector<Case>{
           {"win7_regipy_NTUSER.DAT", "network\\P", "RemotePath", "\\\\controller\\public"},
           {"win7_notatin_ntuser.dat", "Network\\n", "RemotePath", "\\\\nycelox02\\data"},
           {"win10_regipy_NTUSER_with_winscp.DAT", "Software/Sourcetree", "", std::nullopt},
           {"win10_regipy_dirty_NTUSER.DAT", "control panel\\International\\🌎🌏🌍", "", std::nullopt},
           {"nt4sp3_aiowinreg_SOFTWARE", "microsoft\\windows nt\\currentversion", "CurrentVersion", "4.0"},
       }) {
    SCOPED_TRACE(c.file + ": " + c.key);
    // Each sample is optional: a file that is absent is passed over and the remaining ones are
    // still checked.
    if (!fs::exists(hivesFolder() / c.file)) continue;
    ASSERT_TRUE(load("Known", c.file));
    // Mounted as `Known` but opened as `known`, so the mount name itself has to match without
    // regard to case, like the keys after it.
    auto key = registry->openKey(RegistryHive::Users, "known\\" + c.key);
    EXPECT_TRUE(key) << key.error().message();
    if (key && c.text) {
      auto text = (*key)->readString(c.value);
      // On a failed read the error text stands in for the value, in angle brackets, so the
      // mismatch shows the cause.
      EXPECT_EQ(text ? *text : "<" + text.error().message() + ">", *c.text);
    }
    // The next round mounts under the same name, so this one has to be released first.
    ASSERT_EQ(tool->run({"unload", "HKU\\Known"})->exitStatus, 0);
  }
}

TEST_F(RealHives, PerUserUninstallEntriesOfAWindows10Profile) {
  const std::string file = "win10_regipy_NTUSER_with_winscp.DAT";
  if (!fs::exists(hivesFolder() / file)) GTEST_SKIP();
  ASSERT_TRUE(load("FerrywiseTemp", file));
  const std::string uninstall = "FerrywiseTemp\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  auto key = registry->openKey(RegistryHive::Users, uninstall);
  ASSERT_TRUE(key) << key.error().message();
  auto entries = (*key)->subkeyNames();
  ASSERT_TRUE(entries);
  std::set<std::string> displayNames;
  for (const auto& entry : *entries) {
    auto app = registry->openKey(RegistryHive::Users, uninstall + "\\" + entry);
    ASSERT_TRUE(app);
    // An entry without a display name is passed over, as not every uninstall key has one.
    if (auto name = (*app)->readString("DisplayName")) displayNames.insert(*name);
  }
  // Comparing sets ignores the order of the entries and merges equal names, but an unexpected
  // extra name still fails.
  EXPECT_EQ(displayNames, (std::set<std::string>{"GitHub Desktop", "Zoom", "JetBrains dotPeek 2021.3.3",
                                                 "Python 3.10.2 (64-bit)"}));

  // An NT 4 program hive has no uninstall entries at all.
  if (fs::exists(hivesFolder() / "nt4sp3_aiowinreg_SOFTWARE")) {
    ASSERT_TRUE(load("OldSoftware", "nt4sp3_aiowinreg_SOFTWARE"));
    auto none = registry->openKey(RegistryHive::Users, "OldSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    // A missing key and a key without subkeys are both accepted as having no entries.
    EXPECT_TRUE(!none || (*none)->subkeyNames()->empty());
  }
}

}  // namespace
}  // namespace ferrywise::platform::posix
