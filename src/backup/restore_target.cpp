#include "backup/restore_target.h"

#include <algorithm>

#include "backup/backup.h"
#include "backup/entry_names.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"

namespace ferrywise::backup {
namespace {

bool unsafeCharacters(std::string_view name) {
  return name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// Windows drops trailing dots and spaces of an element, so "..." or ".. " would not stay the name it looks
// like; only "." and ".." themselves are taken as steps.
bool plainElement(std::string_view element) {
  // Trimming would leave nothing of these two, so they pass first; a caller that needs a real file
  // name has to exclude them itself.
  if (element == "." || element == "..") return true;
  while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
  return !element.empty();
}

// Walks the "/"-separated elements from `depth` elements below a root; false when an element is not plain
// or ".." would climb above that root.
bool staysBelowRoot(std::string_view path, int depth) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    if (!element.empty()) {
      if (!plainElement(element)) return false;
      if (element == "..") {
        // Tested at every step, so a name that climbs out and comes back is refused too:
        // "a/../../b" from depth 0 goes 1, 0, -1 and fails, while from depth 1 it goes 2, 1, 0, 1
        // and passes.
        if (--depth < 0) return false;
      } else if (element != ".") {
        ++depth;
      }
    }
    pos = end + 1;
  }
  return true;
}

// Counts the folders between the drive root and `path`, which is how many ".." steps an entry may
// take: "C:\Users\me" gives 2.
int depthBelowVolume(std::string_view path) {
  std::string clean = platform::cleanPath(path);
  std::string_view rest = std::string_view(clean).substr(platform::volumeName(clean).size());
  int depth = 0;
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && platform::isPathSeparator(rest[pos])) ++pos;
    size_t end = pos;
    while (end < rest.size() && !platform::isPathSeparator(rest[end])) ++end;
    if (end > pos) ++depth;
    pos = end;
  }
  return depth;
}

}  // namespace

platform::ProfilePlaces restorePlaces(std::string_view targetProfile, std::string_view oldUser,
                                      std::string_view systemDrive, std::vector<platform::KnownPlace> targetKnownFolders) {
  platform::ProfilePlaces places;
  places.home = std::string(targetProfile);
  places.homeKnownFolders = std::move(targetKnownFolders);
  places.systemDrive = std::string(systemDrive);
  // The manifest comes from outside: only a plain name is a profile's.
  if (!oldUser.empty() && oldUser.find_first_of("\\/") == std::string_view::npos && plainElement(oldUser) &&
      oldUser != "." && oldUser != ".." && !platform::checkPathText(oldUser)) {
    places.oldProfiles.push_back(archivedProfilePath(oldUser));
  }
  return places;
}

AbsoluteLocations absoluteLocationsOf(const std::vector<std::string>& fileEntries, const platform::ProfilePlaces& places) {
  constexpr std::string_view kPrefix = "AbsPath:";
  AbsoluteLocations locations;
  for (const auto& element : fileEntries) {
    if (element.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string_view path = std::string_view(element).substr(kPrefix.size());
    // A location has to be a place of its own: an absolute path with a plain last element.
    if (!platform::isAbsolutePath(path)) continue;
    // Keyed by the last element the archive names, which is what its entries begin with; the place may be
    // named otherwise (the old profile's folder is the target profile).
    std::string name = platform::baseName(path);
    std::string target = platform::placeOf(places, path).target;
    if (!platform::isAbsolutePath(target) || unsafeCharacters(name) || name == "\\" || !plainElement(name) ||
        name == "." || name == "..") {
      continue;
    }
    // What a scan lists inside the system folder is the hosts file; an archive naming anything else there
    // gets nothing written.
    locations[name] = platform::systemFolderRefuses(places.systemDrive, target) ? std::string() : target;
  }
  for (const auto& known : places.homeKnownFolders) {
    if (locations.contains(known.name)) continue;
    auto placed = platform::placeBelowHome(places, known.name);
    if (!platform::samePath(placed.within, places.home)) locations[known.name] = placed.target;
  }
  return locations;
}

Result<Placement> placeEntry(std::string_view entryName, const AbsoluteLocations& locations,
                             std::string_view targetProfile) {
  auto refused = [&](std::string_view why) {
    return Error(formatText("недопустимое имя в архиве %s: %v", {entryName, why}));
  };
  std::string name = decodeEntryName(entryName);
  if (name.empty() || name.front() == '/' || unsafeCharacters(name)) return refused("путь не относительный");
  if (auto bad = platform::checkPathText(platform::withBackslashes(name))) return refused(bad->cause() ? bad->cause()->message() : bad->message());
  // A location that is the target profile itself (a whole old profile) leaves the rest to be placed as the
  // profile's own, its known folders included.
  for (;;) {
    size_t slash = name.find('/');
    std::string head = name.substr(0, slash);
    std::string rest = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    auto location = locations.find(head);
    if (location == locations.end()) break;
    if (location->second.empty()) return refused("место назначения в системной папке не разрешено");
    if (rest.empty()) return Placement{location->second, platform::parentPath(location->second)};
    if (!staysBelowRoot(rest, 0)) return refused("путь выходит за пределы папки назначения");
    if (!platform::samePath(location->second, targetProfile)) {
      return Placement{platform::joinPath(location->second, platform::withBackslashes(rest)), location->second};
    }
    name = std::move(rest);
  }
  if (!staysBelowRoot(name, depthBelowVolume(targetProfile))) return refused("путь выходит за пределы диска");
  std::string target = platform::joinPath(targetProfile, platform::withBackslashes(name));
  return Placement{target, platform::isWithin(targetProfile, target) ? std::string(targetProfile) : platform::volumeName(target) + "\\"};
}

std::optional<std::string> restoreTargetOf(std::string_view entryName, const AbsoluteLocations& locations,
                                           std::string_view targetProfile) {
  auto placed = placeEntry(entryName, locations, targetProfile);
  if (!placed) return std::nullopt;
  return placed->target;
}

std::optional<std::string> registryFileNameOf(std::string_view entryName) {
  std::string_view last = platform::lastElement(entryName);
  // plainElement lets "." and ".." through as steps, but neither can name a file.
  if (last.empty() || unsafeCharacters(last) || last == "." || last == ".." || !plainElement(last)) {
    return std::nullopt;
  }
  return "Ferrywise_" + std::string(last);
}

}  // namespace ferrywise::backup
