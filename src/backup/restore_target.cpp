/*
 * Turns entry names and the manifest's recorded paths into places on disk, refusing a name that
 * would leave the folders it is allowed. absoluteLocationsOf runs once per archive and builds a
 * map from last path element to absolute place; placeEntry then looks up each entry's first
 * element there and falls back to the target profile. The folder returned beside the target is
 * what the restore later checks for links on the way. No state is kept between calls, so several
 * workers can share one finished map.
 */
#include "backup/restore_target.h"

#include <algorithm>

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

std::string sanitizeAbsPathForRestore(std::string_view path, std::string_view systemDrive) {
  std::string clean = platform::cleanPath(path);
  std::string root = platform::windowsOldRoot(clean);
  if (root.empty()) return clean;
  return platform::onSystemDrive(clean, root, systemDrive).value_or(clean);
}

AbsoluteLocations absoluteLocationsOf(const std::vector<std::string>& fileEntries, std::string_view systemDrive) {
  constexpr std::string_view kPrefix = "AbsPath:";
  std::string systemRoot = platform::joinPath(platform::systemDriveRoot(systemDrive), "Windows");
  std::string hostsFile = platform::joinPath(systemRoot, "System32\\drivers\\etc\\hosts");
  // A refused location stays in the map with an empty place; left out, its entries would fall
  // through to the target profile in placeEntry.
  AbsoluteLocations locations;
  for (const auto& element : fileEntries) {
    if (element.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    // Moved out of the old installation before the checks below, so that they judge the path that
    // would really be written.
    std::string target = sanitizeAbsPathForRestore(std::string_view(element).substr(kPrefix.size()), systemDrive);
    std::string name = platform::baseName(target);
    // A location has to be a place of its own: an absolute path with a plain last element.
    if (!platform::isAbsolutePath(target) || unsafeCharacters(name) || name == "\\" || !plainElement(name) ||
        name == "." || name == "..") {
      continue;
    }
    // What a scan lists inside the system folder is the hosts file; an archive naming anything else there
    // gets nothing written.
    locations[name] = platform::isWithin(systemRoot, target) && !platform::samePath(target, hostsFile) ? std::string() : target;
  }
  return locations;
}

Result<Placement> placeEntry(std::string_view entryName, const AbsoluteLocations& locations,
                             std::string_view targetProfile) {
  auto refused = [&](std::string_view why) {
    return Error(formatText("недопустимое имя в архиве %s: %v", {entryName, why}));
  };
  // Decoded before any check, so the checks see the name that becomes the path.
  std::string name = decodeEntryName(entryName);
  if (name.empty() || name.front() == '/' || unsafeCharacters(name)) return refused("путь не относительный");
  if (auto bad = platform::checkPathText(platform::withBackslashes(name))) return refused(bad->cause() ? bad->cause()->message() : bad->message());
  size_t slash = name.find('/');
  std::string head = name.substr(0, slash);
  std::string rest = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  if (auto location = locations.find(head); location != locations.end()) {
    if (location->second.empty()) return refused("место назначения в системной папке не разрешено");
    // The entry is the location itself, a single file, so the folder to stay inside is its parent.
    if (rest.empty()) return Placement{location->second, platform::parentPath(location->second)};
    // Depth 0: unlike a profile entry, one below a recorded location may never climb above it.
    if (!staysBelowRoot(rest, 0)) return refused("путь выходит за пределы папки назначения");
    return Placement{platform::joinPath(location->second, platform::withBackslashes(rest)), location->second};
  }
  // For the profile "C:\Users\me", "../../Data/x" goes 1, 0, 1, 2 and is allowed; a third leading
  // ".." is refused.
  if (!staysBelowRoot(name, depthBelowVolume(targetProfile))) return refused("путь выходит за пределы диска");
  std::string target = platform::joinPath(targetProfile, platform::withBackslashes(name));
  // A target that climbed out of the profile is held to its drive root instead.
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
