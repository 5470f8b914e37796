// Registry hive files of the POSIX stand-in: a brand-new empty hive written by us, and keys and values
// added to a hive with libhivex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

struct hive_h;

namespace ferrywise::platform::posix {

// Registry value types as stored in a hive.
enum class RegType : uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,
  Dword = 4,
  DwordBigEndian = 5,
  Link = 6,
  MultiString = 7,
  ResourceList = 8,
  FullResourceDescriptor = 9,
  ResourceRequirementsList = 10,
  Qword = 11,
};

// The bytes of an empty hive: a base block and one bin holding the root key and its security cell.
std::string emptyHiveImage();
// Writes an empty hive at `hostPath`, replacing any file there; the parent folder must exist.
Status writeEmptyHive(const std::string& hostPath);

// A hive file open for changes; nothing reaches the file before commit().
class HiveEditor {
 public:
  using Node = size_t;

  static Result<HiveEditor> open(const std::string& hostPath);
  // A new empty hive for `hostPath`, which need not exist; nothing is written there before commit().
  static Result<HiveEditor> create(const std::string& hostPath);
  HiveEditor(HiveEditor&& other) noexcept;
  HiveEditor& operator=(HiveEditor&&) = delete;
  ~HiveEditor();

  Node root() const;
  // The key at `path` below the root ("" is the root), creating the missing keys. Elements are separated
  // by "\" and matched without regard to case; an existing key keeps the spelling it has.
  Result<Node> ensureKey(std::string_view path);
  // The key at `path` below the root, matched as ensureKey matches; NotFound when it is not there.
  Result<Node> findKey(std::string_view path);
  // Deletes the key at `path` and everything below it. A missing key is not an error; the root cannot go.
  Status deleteKey(std::string_view path);
  // Sets one value, keeping the key's other values; the empty name is the key's default value. A value
  // whose name matches case-blind is replaced.
  Status setValue(Node key, std::string_view name, RegType type, std::string_view data);
  // A string value from UTF-8, stored as UTF-16LE with a terminating NUL.
  Status setString(Node key, std::string_view name, std::string_view text, RegType type = RegType::String);
  Status setDword(Node key, std::string_view name, uint32_t value);
  // Deletes one value (name matched case-blind), keeping the key's other values; a missing value is not
  // an error.
  Status deleteValue(Node key, std::string_view name);
  // Writes the changed hive over the file it was opened from; readers holding the old file keep it.
  Status commit();

  // commit() in two steps, so that several hives can all be written before any of them is replaced:
  // stage() writes the changed hive to a new file beside the target and returns its host path;
  // installStaged() renames that file over the target, discardStaged() removes it.
  Result<std::string> stage();
  Status installStaged(const std::string& staged);
  static void discardStaged(const std::string& staged);

 private:
  HiveEditor(hive_h* hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  Result<Node> childNamed(Node parent, std::string_view name);
  // Follows `path` from the root, creating missing keys when `create` is set.
  Result<Node> walkKey(std::string_view path, bool create);
  hive_h* hive_ = nullptr;
  std::string path_;
};

}  // namespace ferrywise::platform::posix
