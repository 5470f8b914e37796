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
  // Something must follow the separator: below `Docs` lies `Docs\a`, but neither `Docs\` nor
  // `Docs2\a`, where the character after the folder is no separator.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  return platform::isPathSeparator(path[folder.size()]) && platform::equalFold(path.substr(0, folder.size()), folder);
}

bool hasDotElement(std::string_view path) {
  size_t start = 0;
  // An empty last element is still looked at when `start` equals the size; the step past `end`
  // then ends the loop.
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

constexpr const char* kLeavesFolder = "путь ведет за пределы папки";

// The path checks name the path again; a skip line names it already, so only the cause is kept.
Error reasonOf(const Error& refused) { return refused.cause() ? *refused.cause() : refused; }

}  // namespace

// A path with neither prefix counts as a profile row, whatever else it holds.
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

Result<std::string> placeInFolder(std::string_view base, std::string_view relPath) {
  if (relPath.empty()) return Error("пустой путь");
  // "D:x" names the current folder of drive D:, not a place in the profile.
  if (relPath.size() >= 2 && isDriveLetter(relPath[0]) && relPath[1] == ':' && !platform::isAbsolutePath(relPath)) {
    return Error(formatText("путь указан относительно диска «%s»", {relPath.substr(0, 2)}));
  }
  if (platform::isAbsolutePath(relPath) || platform::isPathSeparator(relPath[0])) return Error("путь не относительный");
  if (auto bad = platform::checkPathText(relPath)) return reasonOf(*bad);
  std::string target = platform::joinPath(base, relPath);
  if (platform::samePath(target, base) || !platform::isWithin(base, target)) return Error(kLeavesFolder);
  return target;
}

Result<std::string> absoluteRowTarget(std::string_view relPath) {
  if (rowKind(relPath) != RowKind::Absolute) return Error("путь не является абсолютным");
  std::string_view path = relPath.substr(kAbsPathRowPrefix.size());
  if (path.size() < 3 || !isDriveLetter(path[0]) || path[1] != ':' || !platform::isPathSeparator(path[2])) {
    return Error("путь не является полным путем на диске");
  }
  if (hasDotElement(path.substr(3))) return Error(kLeavesFolder);
  if (auto bad = platform::checkPathText(path)) return reasonOf(*bad);
  std::string clean = platform::cleanPath(path);
  if (clean.size() <= 3) return Error("путь указывает на корень диска");
  return clean;
}

Result<std::string> registryRowKey(std::string_view relPath) {
  if (rowKind(relPath) != RowKind::Registry) return Error("путь не является разделом реестра");
  std::string_view key = relPath.substr(kRegistryRowPrefix.size());
  if (key.empty()) return Error("пустое имя раздела реестра");
  if (auto bad = platform::checkNameText(key)) return reasonOf(*bad);
  return std::string(key);
}

Result<std::string> archiveEntryOf(const FileItemMetaData& row, std::string_view tick) {
  std::string entry;
  switch (rowKind(row.RelPath)) {
    case RowKind::Registry: {
      auto key = registryRowKey(row.RelPath);
      if (!key) return key.error();
      if (regtext::lastKeyPart(*key).empty()) return Error("пустое имя раздела реестра");
      return backup::registryEntryName(*key);
    }
    case RowKind::Absolute: {
      auto file = absoluteRowTarget(row.RelPath);
      if (!file) return file.error();
      auto folder = absoluteRowTarget(tick);
      entry = backup::encodeEntryName(platform::baseName(*file));
      if (folder && !platform::samePath(*folder, *file) && platform::isWithin(*folder, *file)) {
        auto below = platform::relativePath(*folder, *file);
        if (below) entry = backup::encodeEntryName(platform::joinPath(platform::baseName(*folder), *below));
      }
      break;
    }
    case RowKind::Profile: {
      // Checked against a stand-in base: the name must stay below whatever folder it is unpacked in.
      auto placed = placeInFolder("C:\\base", row.RelPath);
      if (!placed) return placed.error();
      entry = backup::encodeEntryName(platform::cleanPath(row.RelPath));
      break;
    }
  }
  // A file's name must not pass for the archive's manifest or for a registry export a restore would import.
  if (backup::isArchiveOwnName(entry)) return Error(formatText("имя %s в архиве зарезервировано", {entry}));
  return entry;
}

}  // namespace ferrywise::nettransfer
