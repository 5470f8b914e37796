#include "scanner/profile_hive.h"

#include "platform/win_path.h"

namespace ferrywise::scanner {

HiveMount::HiveMount(const platform::RegistryTool& tool, std::string name) : tool_(tool), name_(std::move(name)) {}

HiveMount::~HiveMount() {
  if (mounted_) tool_.run({"unload", "HKU\\" + name_});
}

bool HiveMount::mount(std::string_view hiveFile) {
  auto outcome = tool_.run({"load", "HKU\\" + name_, std::string(hiveFile)});
  mounted_ = outcome && outcome->exitStatus == 0;
  return mounted_;
}

std::unique_ptr<ProfileHive> ProfileHive::open(const platform::Platform& platform, std::string_view profile, bool live) {
  if (!platform.registry) return nullptr;
  if (live) return std::unique_ptr<ProfileHive>(new ProfileHive(*platform.registry, nullptr));
  std::string hiveFile = platform::joinPath(profile, "NTUSER.DAT");
  auto status = platform.files->status(hiveFile);
  if (!status || status->type != platform::EntryType::File || !platform.registryTool) return nullptr;
  auto mount = std::make_unique<HiveMount>(*platform.registryTool, kUserHiveMountName);
  if (!mount->mount(hiveFile)) return nullptr;
  return std::unique_ptr<ProfileHive>(new ProfileHive(*platform.registry, std::move(mount)));
}

Result<std::unique_ptr<platform::RegistryKey>> ProfileHive::openKey(std::string_view path) const {
  if (!mount_) return registry_.openKey(platform::RegistryHive::CurrentUser, path);
  std::string full = mount_->name();
  if (!path.empty()) {
    full += '\\';
    full += path;
  }
  return registry_.openKey(platform::RegistryHive::Users, full);
}

}  // namespace ferrywise::scanner
