#include "platform/profile_places.h"

#include <optional>

#include "platform/unicode_case.h"
#include "platform/win_path.h"

namespace ferrywise::platform {
namespace {

// Profiles every user shares, or that Windows keeps for new users: they belong to nobody, so what is in them
// keeps its place.
constexpr std::string_view kSharedProfiles[] = {"Public", "Default", "Default User", "All Users"};

// The part of `path` below `base`: "" for the folder itself, none when the path lies elsewhere.
std::optional<std::string> partBelow(std::string_view base, std::string_view path) {
  if (base.empty()) return std::nullopt;
  auto below = relativePath(base, path);
  if (!below || *below == ".." || below->starts_with("..\\")) return std::nullopt;
  if (*below == ".") return std::string();
  return std::move(*below);
}

bool strictlyBelow(std::string_view base, std::string_view path) {
  auto below = partBelow(base, path);
  return below && !below->empty();
}

// The first element of a relative path and the rest after it.
std::pair<std::string_view, std::string_view> splitFirst(std::string_view relative) {
  size_t slash = relative.find('\\');
  if (slash == std::string_view::npos) return {relative, {}};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

bool isVolumeRoot(std::string_view path) {
  std::string clean = cleanPath(path);
  std::string volume = volumeName(clean);
  return !volume.empty() && (clean == volume || clean == volume + "\\");
}

// A known folder is a place of its own: not a drive, not a profile or anything holding one.
bool isOwnPlace(std::string_view folder, const std::vector<std::string>& profiles) {
  if (!isAbsolutePath(folder) || isVolumeRoot(folder)) return false;
  for (const auto& profile : profiles) {
    if (!profile.empty() && isWithin(folder, profile)) return false;
  }
  return true;
}

// Where home's known folder `name` is, when it is not home\<name>.
std::optional<std::string> movedHomeFolder(const ProfilePlaces& places, std::string_view name) {
  for (const auto& known : places.homeKnownFolders) {
    if (!equalFold(known.name, name)) continue;
    if (!isOwnPlace(known.path, {places.home})) return std::nullopt;
    std::string usual = joinPath(places.home, known.name);
    if (samePath(known.path, usual)) return std::nullopt;
    return cleanPath(known.path);
  }
  return std::nullopt;
}

std::string homeFolderOf(const ProfilePlaces& places, std::string_view name) {
  if (auto moved = movedHomeFolder(places, name)) return *moved;
  return joinPath(places.home, name);
}

// The deepest old known folder that `path` lies in, with the part below it.
const KnownPlace* oldKnownFolderOf(const ProfilePlaces& places, std::string_view path, std::string* below) {
  if (places.oldKnownFolders.empty()) return nullptr;
  const KnownPlace* best = nullptr;
  size_t bestDepth = 0;
  std::vector<std::string> profiles = places.oldProfiles;
  profiles.push_back(places.home);
  for (const auto& known : places.oldKnownFolders) {
    auto part = partBelow(known.path, path);
    if (!part || !isOwnPlace(known.path, profiles)) continue;
    size_t depth = cleanPath(known.path).size();
    if (!best || depth > bestDepth) {
      best = &known;
      bestDepth = depth;
      *below = std::move(*part);
    }
  }
  return best;
}

// The roots whose "Users" folder holds profiles that `path` may lie in: the installation's, the "Windows.old"
// folder the path lies in, and the path's drive.
std::vector<std::string> profileRootsOf(const ProfilePlaces& places, std::string_view path) {
  std::vector<std::string> roots;
  if (!places.installationRoot.empty()) roots.push_back(places.installationRoot);
  if (std::string old = windowsOldRoot(path); !old.empty()) roots.push_back(std::move(old));
  std::string volume = volumeName(path);
  if (volume.size() == 2 && volume[1] == ':') roots.push_back(volume + "\\");
  return roots;
}

// The part of `path` below the user profile of an installation that it lies in; none when it lies in none.
std::optional<std::string> belowSomeProfile(const ProfilePlaces& places, std::string_view path) {
  for (const auto& profile : places.oldProfiles) {
    if (auto below = partBelow(profile, path)) return below;
  }
  for (const auto& root : profileRootsOf(places, path)) {
    auto below = partBelow(root, path);
    if (!below) continue;
    auto [users, rest] = splitFirst(*below);
    if (!equalFold(users, "Users") || rest.empty()) continue;
    auto [name, inside] = splitFirst(rest);
    bool shared = false;
    for (std::string_view sharedName : kSharedProfiles) shared = shared || equalFold(name, sharedName);
    if (!shared) return std::string(inside);
  }
  return std::nullopt;
}

}  // namespace

ProfilePlaces placesOfProfile(std::string_view profile, std::string_view home, std::string_view systemDrive) {
  ProfilePlaces places;
  places.home = std::string(home);
  places.systemDrive = std::string(systemDrive);
  if (profile.empty()) return places;
  places.oldProfiles.push_back(cleanPath(profile));
  places.installationRoot = installationRoot(profile);
  if (!places.installationRoot.empty()) {
    if (auto original = onSystemDrive(profile, places.installationRoot, systemDrive);
        original && !samePath(*original, profile)) {
      places.oldProfiles.push_back(*original);
    }
  }
  return places;
}

Place placeBelowHome(const ProfilePlaces& places, std::string_view relative) {
  if (places.home.empty()) return {cleanPath(relative), {}};
  auto [first, rest] = splitFirst(relative);
  if (!first.empty()) {
    if (auto moved = movedHomeFolder(places, first)) return {joinPath(*moved, rest), *moved};
  }
  return {joinPath(places.home, relative), places.home};
}

Place placeOf(const ProfilePlaces& places, std::string_view path) {
  std::string clean = cleanPath(path);
  if (!places.home.empty()) {
    std::string below;
    if (const KnownPlace* known = oldKnownFolderOf(places, clean, &below)) {
      std::string folder = homeFolderOf(places, known->name);
      return {joinPath(folder, below), folder};
    }
    if (auto inProfile = belowSomeProfile(places, clean)) return placeBelowHome(places, *inProfile);
  }
  for (const std::string& root : {places.installationRoot, windowsOldRoot(clean)}) {
    if (root.empty()) continue;
    if (auto moved = onSystemDrive(clean, root, places.systemDrive)) return {std::move(*moved), {}};
  }
  return {std::move(clean), {}};
}

bool mapsFilesApart(const ProfilePlaces& places, std::string_view folder) {
  if (places.home.empty()) return false;
  std::string clean = cleanPath(folder);
  std::vector<std::string> profiles = places.oldProfiles;
  profiles.push_back(places.home);
  for (const auto& known : places.oldKnownFolders) {
    if (isOwnPlace(known.path, profiles) && strictlyBelow(clean, known.path)) return true;
  }
  for (const auto& profile : places.oldProfiles) {
    if (strictlyBelow(clean, profile)) return true;
  }
  // A folder that is a "Windows.old" folder itself has it as its root.
  for (const auto& root : profileRootsOf(places, joinPath(clean, "x"))) {
    if (partBelow(clean, joinPath(root, "Users"))) return true;
  }
  std::string target = placeOf(places, clean).target;
  for (const auto& known : places.homeKnownFolders) {
    if (movedHomeFolder(places, known.name) && strictlyBelow(target, joinPath(places.home, known.name))) return true;
  }
  return false;
}

bool systemFolderRefuses(std::string_view systemDrive, std::string_view target) {
  std::string systemRoot = joinPath(systemDriveRoot(systemDrive), "Windows");
  return isWithin(systemRoot, target) && !samePath(target, joinPath(systemRoot, "System32\\drivers\\etc\\hosts"));
}

Status refusedLanding(const ProfilePlaces& places, std::string_view target) {
  if (systemFolderRefuses(places.systemDrive, target)) {
    return Error("в системной папке Windows можно записать только файл hosts");
  }
  std::string startup =
      joinPath(systemDriveRoot(places.systemDrive), "ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp");
  if (isWithin(startup, target)) return Error("папка автозагрузки всех пользователей не принимает файлы другого ПК");
  if (!places.home.empty()) {
    std::string profiles = parentPath(places.home);
    auto below = partBelow(profiles, target);
    if (below && !below->empty() && !isWithin(places.home, target) &&
        !equalFold(splitFirst(*below).first, "Public")) {
      return Error("путь ведет в профиль другого пользователя");
    }
    if (samePath(parentPath(target), places.home) && hasPrefixFold(lastElement(target), "NTUSER.DAT")) {
      return Error("файл реестра профиля (NTUSER.DAT) не заменяется");
    }
  }
  return std::nullopt;
}

}  // namespace ferrywise::platform
