// An in-memory registry for tests of the code that reads keys: keys and string values per hive, names
// matched without regard to case as Windows matches them.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/registry.h"
#include "platform/unicode_case.h"

namespace ferrywise::testing {

class FakeRegistry final : public platform::Registry {
 public:
  // Creates the key and its parents; `value` is a string value (the empty name is the default value).
  void set(platform::RegistryHive hive, const std::string& path, const std::string& name, const std::string& value) {
    addKey(hive, path);
    keys_[{hive, platform::toLowerText(path)}].values[platform::toLowerText(name)] = value;
  }
  void addKey(platform::RegistryHive hive, const std::string& path) {
    for (size_t at = 0;; ++at) {
      at = path.find('\\', at);
      std::string prefix = path.substr(0, at);
      keys_.try_emplace({hive, platform::toLowerText(prefix)}, Key{prefix, {}});
      if (at == std::string::npos) break;
    }
  }

  Result<std::unique_ptr<platform::RegistryKey>> openKey(platform::RegistryHive hive,
                                                         std::string_view path) const override {
    std::string lower = platform::toLowerText(path);
    auto it = keys_.find({hive, lower});
    if (it == keys_.end()) return Error(std::string(path) + ": раздел не найден", ErrorKind::NotFound);
    std::vector<std::string> children;
    std::string prefix = lower + "\\";
    for (const auto& [id, key] : keys_) {
      if (id.first != hive || id.second.rfind(prefix, 0) != 0) continue;
      if (id.second.find('\\', prefix.size()) != std::string::npos) continue;
      children.push_back(key.name.substr(key.name.rfind('\\') + 1));
    }
    return std::unique_ptr<platform::RegistryKey>(new OpenKey(std::move(children), it->second.values));
  }

 private:
  struct Key {
    std::string name;                           // the path as first written
    std::map<std::string, std::string> values;  // lower-case name → text
  };
  class OpenKey final : public platform::RegistryKey {
   public:
    OpenKey(std::vector<std::string> children, std::map<std::string, std::string> values)
        : children_(std::move(children)), values_(std::move(values)) {}
    Result<std::vector<std::string>> subkeyNames() const override { return children_; }
    Result<std::string> readString(std::string_view name) const override {
      auto it = values_.find(platform::toLowerText(name));
      if (it == values_.end()) return Error(std::string(name) + ": параметр не найден", ErrorKind::NotFound);
      return it->second;
    }

   private:
    std::vector<std::string> children_;
    std::map<std::string, std::string> values_;
  };

  std::map<std::pair<platform::RegistryHive, std::string>, Key> keys_;
};

}  // namespace ferrywise::testing
