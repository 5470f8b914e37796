#include "scanner/leave_out.h"

#include "platform/win_path.h"
#include "scanner/known_folders.h"

namespace ferrywise::scanner {
namespace {

bool elementsMatch(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& path, size_t i) {
  while (p < pattern.size()) {
    if (pattern[p] == "**") {
      for (size_t skip = i; skip <= path.size(); ++skip) {
        if (elementsMatch(pattern, p + 1, path, skip)) return true;
      }
      return false;
    }
    if (i >= path.size() || !globMatches(pattern[p], path[i])) return false;
    ++p;
    ++i;
  }
  return i == path.size();
}

}  // namespace

bool globMatches(std::string_view pattern, std::string_view name) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  std::string_view head = pattern.substr(0, star);
  if (!name.starts_with(head)) return false;
  std::string_view rest = pattern.substr(star + 1);
  for (size_t from = head.size(); from <= name.size(); ++from) {
    if (globMatches(rest, name.substr(from))) return true;
  }
  return false;
}

LeaveOut::LeaveOut(const Catalogue& catalogue, std::string profile, std::string root, std::vector<std::string> claimed)
    : profile_(std::move(profile)), root_(std::move(root)) {
  for (const auto& entry : catalogue.entries) {
    for (const auto& skip : entry.skip) add(skip.inRoot, skip.path);
    for (const auto& data : entry.data) {
      for (const auto& name : entry.skipNames) add(data.place.inRoot, data.place.path + "\\**\\" + name);
    }
  }
  for (const auto& folder : claimed) claimed_.insert(platform::windowsPathKey(folder));
}

void LeaveOut::add(bool inRoot, std::string_view path) {
  Pattern pattern{inRoot, {}};
  for (std::string_view element : platform::pathElements(path)) {
    pattern.elements.push_back(element == "**" ? std::string(element) : nameKey(element));
  }
  if (pattern.elements.empty()) return;
  size_t index = patterns_.size();
  const std::string& last = pattern.elements.back();
  if (last.find('*') != std::string::npos) {
    wildLast_.push_back(index);
  } else {
    byLast_[last].push_back(index);
  }
  patterns_.push_back(std::move(pattern));
}

bool LeaveOut::matches(const Pattern& pattern, std::string_view path) const {
  const std::string& base = pattern.inRoot ? root_ : profile_;
  if (base.empty()) return false;
  auto below = platform::relativePath(base, path);
  if (!below || *below == "." || *below == ".." || below->starts_with("..\\")) return false;
  std::vector<std::string> elements;
  for (std::string_view element : platform::pathElements(*below)) elements.push_back(nameKey(element));
  return elementsMatch(pattern.elements, 0, elements, 0);
}

bool LeaveOut::folder(std::string_view path, std::string_view name) const {
  return folderWithKey(path, nameKey(name));
}

bool LeaveOut::folderWithKey(std::string_view path, const std::string& key) const {
  if (!claimed_.empty() && claimed_.count(platform::windowsPathKey(path))) return true;
  if (patterns_.empty()) return false;
  auto candidates = byLast_.find(key);
  if (candidates != byLast_.end()) {
    for (size_t index : candidates->second) {
      if (matches(patterns_[index], path)) return true;
    }
  }
  if (wildLast_.empty()) return false;
  for (size_t index : wildLast_) {
    if (globMatches(patterns_[index].elements.back(), key) && matches(patterns_[index], path)) return true;
  }
  return false;
}

LeaveOut leaveOutForSource(const platform::Platform& platform, std::string_view profile, bool live) {
  std::vector<platform::KnownPlace> known;
  for (auto& folder : knownFolderLocations(platform, profile, live)) known.push_back({folder.name, folder.path});
  return leaveOutForSource(platform, profile, live, known);
}

LeaveOut leaveOutForSource(const platform::Platform& platform, std::string_view profile, bool live,
                           const std::vector<platform::KnownPlace>& knownFolders) {
  std::string root = live ? platform::systemDriveRoot(platform.environment->systemDrive())
                          : platform::installationRoot(profile);
  std::vector<std::string> claimed;
  for (const auto& known : knownFolders) {
    if (!platform::samePath(known.path, platform::joinPath(profile, known.name))) claimed.push_back(known.path);
  }
  return LeaveOut(builtinCatalogue(), std::string(profile), std::move(root), std::move(claimed));
}

}  // namespace ferrywise::scanner
