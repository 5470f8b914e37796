#include "nettransfer/received_rows.h"

#include <algorithm>
#include <set>

#include "backup/entry_names.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "regtext/reg_text.h"
#include "scanner/model.h"

namespace ferrywise::nettransfer {
namespace {

// The selection paths' prefixes, as the scan writes them.
constexpr std::string_view kAbsPathRowPrefix = scanner::kAbsPathPrefix;
constexpr std::string_view kRegistryRowPrefix = scanner::kRegistryPrefix;

// True when `path` lies below `folder`, on an element boundary, case-blind.
bool liesBelow(std::string_view path, std::string_view folder) {
  while (!folder.empty() && platform::isPathSeparator(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  return platform::isPathSeparator(path[folder.size()]) && platform::equalFold(path.substr(0, folder.size()), folder);
}

bool hasDotElement(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !platform::isPathSeparator(path[end])) ++end;
    std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return true;
    start = end + 1;
  }
  return false;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

RowKind rowKind(std::string_view relPath) {
  if (relPath.starts_with(kAbsPathRowPrefix)) return RowKind::Absolute;
  if (relPath.starts_with(kRegistryRowPrefix)) return RowKind::Registry;
  return RowKind::Profile;
}

bool tickTakes(std::string_view tick, const FileItemMetaData& row) {
  if (rowKind(tick) != rowKind(row.RelPath)) return false;
  while (!tick.empty() && platform::isPathSeparator(tick.back())) tick.remove_suffix(1);
  return !tick.empty() && (platform::equalFold(row.RelPath, tick) || liesBelow(row.RelPath, tick));
}

std::optional<std::string> tickOf(const FileItemMetaData& row, const std::vector<std::string>& selected) {
  const std::string* deepest = nullptr;
  for (const auto& path : selected) {
    if (tickTakes(path, row) && (!deepest || path.size() > deepest->size())) deepest = &path;
  }
  if (!deepest) return std::nullopt;
  return *deepest;
}

bool rowIsSelected(const FileItemMetaData& row, const std::vector<std::string>& selected) {
  return tickOf(row, selected).has_value();
}

std::vector<std::string> ticksWithoutRows(const std::vector<FileItemMetaData>& rows,
                                          const std::vector<std::string>& selected) {
  std::vector<std::string> missing;
  for (const auto& path : selected) {
    bool listed = std::any_of(rows.begin(), rows.end(),
                              [&](const FileItemMetaData& row) { return !row.IsDir && tickTakes(path, row); });
    if (!listed) missing.push_back(path);
  }
  return missing;
}

std::optional<std::string> placeInFolder(std::string_view base, std::string_view relPath) {
  if (relPath.empty() || platform::isAbsolutePath(relPath) || platform::checkPathText(relPath)) return std::nullopt;
  std::string target = platform::joinPath(base, relPath);
  if (platform::samePath(target, base) || !platform::isWithin(base, target)) return std::nullopt;
  return target;
}

std::optional<std::string> absoluteRowTarget(std::string_view relPath) {
  if (rowKind(relPath) != RowKind::Absolute) return std::nullopt;
  std::string_view path = relPath.substr(kAbsPathRowPrefix.size());
  if (path.size() < 4 || !isDriveLetter(path[0]) || path[1] != ':' || !platform::isPathSeparator(path[2])) {
    return std::nullopt;
  }
  if (hasDotElement(path.substr(3)) || platform::checkPathText(path)) return std::nullopt;
  std::string clean = platform::cleanPath(path);
  if (clean.size() <= 3) return std::nullopt;
  return clean;
}

std::optional<std::string> registryRowKey(std::string_view relPath) {
  if (rowKind(relPath) != RowKind::Registry) return std::nullopt;
  std::string_view key = relPath.substr(kRegistryRowPrefix.size());
  if (key.empty() || platform::checkNameText(key)) return std::nullopt;
  return std::string(key);
}

std::optional<std::string> archiveEntryOf(const FileItemMetaData& row) {
  switch (rowKind(row.RelPath)) {
    case RowKind::Registry: {
      auto key = registryRowKey(row.RelPath);
      if (!key || regtext::lastKeyPart(*key).empty()) return std::nullopt;
      return backup::registryEntryName(*key);
    }
    case RowKind::Absolute: {
      auto file = absoluteRowTarget(row.RelPath);
      if (!file) return std::nullopt;
      auto folder = absoluteRowTarget(row.OriginalKey);
      if (folder && row.OriginalKey != row.RelPath && platform::isWithin(*folder, *file)) {
        auto below = platform::relativePath(*folder, *file);
        if (below) return backup::encodeEntryName(platform::joinPath(platform::baseName(*folder), *below));
      }
      return backup::encodeEntryName(platform::baseName(*file));
    }
    case RowKind::Profile:
      // Checked against a stand-in base: the name must stay below whatever folder it is unpacked in.
      if (!placeInFolder("C:\\base", row.RelPath)) return std::nullopt;
      return backup::encodeEntryName(platform::cleanPath(row.RelPath));
  }
  return std::nullopt;
}

std::vector<std::string> selectionPathsOf(const std::vector<FileItemMetaData>& rows) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& row : rows) {
    const std::string& path = row.OriginalKey.empty() ? row.RelPath : row.OriginalKey;
    if (seen.insert(path).second) paths.push_back(path);
  }
  return paths;
}

}  // namespace ferrywise::nettransfer
