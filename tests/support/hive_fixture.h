// Registry hive files for fixtures: a brand-new hive holding the given keys and values.
//
//   writeHive(drive.hostPath("Windows/System32/config/SOFTWARE"),
//             {{"Microsoft\\Windows\\CurrentVersion\\Uninstall\\App1",
//               {{"DisplayName", "App"}, {"InstallLocation", "C:\\Program Files\\App"},
//                HiveValue::dword("NoModify", 1)}},
//              {"Microsoft\\Windows\\CurrentVersion\\Uninstall\\Empty", {}}});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/hive_writer.h"

namespace ferrywise::testing {

struct HiveValue {
  // A REG_SZ value; the empty name is the key's default value.
  HiveValue(std::string name, std::string text)
      : name(std::move(name)), type(platform::posix::RegType::String), data(std::move(text)), text(true) {}

  static HiveValue expandString(std::string name, std::string text);
  static HiveValue dword(std::string name, uint32_t value);
  static HiveValue binary(std::string name, std::string bytes);
  // Any type with its data exactly as stored.
  static HiveValue raw(std::string name, platform::posix::RegType type, std::string bytes);

  std::string name;
  platform::posix::RegType type;
  std::string data;  // UTF-8 text when `text` is set, else the stored bytes
  bool text;

 private:
  HiveValue(std::string name, platform::posix::RegType type, std::string data, bool text)
      : name(std::move(name)), type(type), data(std::move(data)), text(text) {}
};

struct HiveKey {
  std::string path;  // below the hive's root, elements separated by "\"; "" is the root
  std::vector<HiveValue> values;
};

// Writes a new hive at `hostPath` (parent folders created) with the keys, their parents and the values.
// A failure fails the running test.
void writeHive(const std::string& hostPath, const std::vector<HiveKey>& keys);

}  // namespace ferrywise::testing
