// A profile's own registry as the scan reads it: the running user's, or an old profile's NTUSER.DAT mounted
// for as long as the reader lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ferrywise::scanner {

// The names hives are mounted under below HKEY_USERS while a scan reads them.
inline constexpr const char* kSoftwareMountName = "FerrywiseTempSoftware";
inline constexpr const char* kUserHiveMountName = "FerrywiseTempScan";

// Mounts a hive file with the registry tool and unmounts it on every way out.
class HiveMount {
 public:
  HiveMount(const platform::RegistryTool& tool, std::string name);
  ~HiveMount();
  HiveMount(const HiveMount&) = delete;
  HiveMount& operator=(const HiveMount&) = delete;

  bool mount(std::string_view hiveFile);
  const std::string& name() const { return name_; }

 private:
  const platform::RegistryTool& tool_;
  std::string name_;
  bool mounted_ = false;
};

class ProfileHive {
 public:
  // The running user's registry when `live`; else the profile's NTUSER.DAT, mounted. Null when it cannot be
  // read (no hive, or the mount refused: it needs an administrator on Windows).
  static std::unique_ptr<ProfileHive> open(const platform::Platform& platform, std::string_view profile, bool live);
  // The current user's hive of `registry`.
  static std::unique_ptr<ProfileHive> currentUser(const platform::Registry& registry) {
    return std::unique_ptr<ProfileHive>(new ProfileHive(registry, nullptr));
  }

  // `path` below the hive's root (HKEY_CURRENT_USER of that user).
  Result<std::unique_ptr<platform::RegistryKey>> openKey(std::string_view path) const;
  bool hasKey(std::string_view path) const { return openKey(path).ok(); }

 private:
  ProfileHive(const platform::Registry& registry, std::unique_ptr<HiveMount> mount)
      : registry_(registry), mount_(std::move(mount)) {}

  const platform::Registry& registry_;
  std::unique_ptr<HiveMount> mount_;  // null for the live registry
};

}  // namespace ferrywise::scanner
