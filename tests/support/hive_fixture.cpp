/*
 * Builds registry hive files for fixtures. The factories turn each value into either text or
 * stored bytes, and writeHive creates an empty hive, opens it for editing, adds the keys and
 * values in the order given and commits once at the end. A step that fails is recorded as a
 * non-fatal test failure and ends the call before the commit.
 */
#include "support/hive_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ferrywise::testing {

using platform::posix::RegType;

HiveValue HiveValue::expandString(std::string name, std::string text) {
  return HiveValue(std::move(name), RegType::ExpandString, std::move(text), true);
}

// Stores the value low byte first whatever the host's byte order: 0x01020304 becomes the bytes 04
// 03 02 01.
HiveValue HiveValue::dword(std::string name, uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return HiveValue(std::move(name), RegType::Dword, std::move(bytes), false);
}

HiveValue HiveValue::binary(std::string name, std::string bytes) {
  return HiveValue(std::move(name), RegType::Binary, std::move(bytes), false);
}

HiveValue HiveValue::raw(std::string name, RegType type, std::string bytes) {
  return HiveValue(std::move(name), type, std::move(bytes), false);
}

void writeHive(const std::string& hostPath, const std::vector<HiveKey>& keys) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
  if (auto failed = platform::posix::writeEmptyHive(hostPath)) {
    ADD_FAILURE() << "writeHive " << hostPath << ": " << failed->message();
    return;
  }
  auto editor = platform::posix::HiveEditor::open(hostPath);
  if (!editor) {
    ADD_FAILURE() << "writeHive " << hostPath << ": " << editor.error().message();
    return;
  }
  for (const auto& key : keys) {
    auto node = editor->ensureKey(key.path);
    if (!node) {
      ADD_FAILURE() << "writeHive " << key.path << ": " << node.error().message();
      return;
    }
    for (const auto& value : key.values) {
      // The flag picks the path, not the type: a raw() value typed as a string still goes through
      // setValue, so a test can store malformed string data.
      auto failed = value.text ? editor->setString(*node, value.name, value.data, value.type)
                               : editor->setValue(*node, value.name, value.type, value.data);
      if (failed) {
        ADD_FAILURE() << "writeHive " << key.path << " " << value.name << ": " << failed->message();
        return;
      }
    }
  }
  if (auto failed = editor->commit()) ADD_FAILURE() << "writeHive " << hostPath << ": " << failed->message();
}

}  // namespace ferrywise::testing
