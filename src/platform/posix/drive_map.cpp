/*
 * Translates between Windows paths and host paths through a table with one optional host folder
 * per drive letter. parse fills the table from text such as "C=/;D=/mnt/data"; locate splits a
 * Windows path into its letter and elements, which toHostPath joins onto the drive's root;
 * toWindowsPath goes the other way, from the longest root that holds the host path. The roots are
 * kept normalized, with no trailing slash except for "/" itself, and both directions rely on that.
 */
#include "platform/posix/drive_map.h"

#include "platform/win_path.h"

namespace ferrywise::platform::posix {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Gives the drive's place in roots_: 'C' and 'c' are both 2. Callers must test for -1 before they
// use it as an index.
int letterIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

// Folds "//", "/./" and a trailing "/" of an absolute host path; ".." is kept (the host resolves it).
std::string normalizeHostRoot(std::string_view path) {
  // "/mnt//data/./x/" comes out as "/mnt/data/x", and "//" as "/".
  std::string out = "/";
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (out.size() > 1) out += '/';
      out += part;
    }
    pos = end;
  }
  return out;
}

}  // namespace

Result<DriveMap> DriveMap::parse(std::string_view text) {
  DriveMap map;
  // Blank text is no error: it maps C: to the host's root and leaves the other letters without a
  // drive.
  if (trim(text).empty()) {
    map.roots_[2] = "/";
    return map;
  }
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = trim(text.substr(pos, end - pos));
    // After the last item this is text.size() + 1, which ends the loop. Empty items are skipped,
    // so a trailing ';' does no harm.
    pos = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view letter = eq == std::string_view::npos ? item : trim(item.substr(0, eq));
    if (letter.size() == 2 && letter[1] == ':') letter.remove_suffix(1);
    // An item without '=' gets an empty root here and is refused by the check below.
    std::string_view root = eq == std::string_view::npos ? std::string_view() : trim(item.substr(eq + 1));
    if (letter.size() != 1 || letterIndex(letter[0]) < 0 || root.empty() || root[0] != '/') {
      return Error("неверная запись в FERRYWISE_DRIVES: \"" + std::string(item) +
                   "\" (ожидается буква=папка, например C=/)");
    }
    // A later entry for the same letter replaces the earlier one.
    map.roots_[static_cast<size_t>(letterIndex(letter[0]))] = normalizeHostRoot(root);
  }
  return map;
}

std::vector<char> DriveMap::letters() const {
  std::vector<char> out;
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (roots_[i]) out.push_back(static_cast<char>('A' + i));
  }
  return out;
}

std::optional<std::string> DriveMap::root(char letter) const {
  int index = letterIndex(letter);
  if (index < 0) return std::nullopt;
  return roots_[static_cast<size_t>(index)];
}

std::optional<DriveMap::Location> DriveMap::locate(std::string_view windowsPath) const {
  if (windowsPath.substr(0, kLongPathPrefix.size()) == kLongPathPrefix) windowsPath.remove_prefix(kLongPathPrefix.size());
  if (windowsPath.size() < 2 || windowsPath[1] != ':' || letterIndex(windowsPath[0]) < 0) return std::nullopt;
  // No host path holds a NUL: every call that takes one would end it there and name a folder above it.
  if (windowsPath.find('\0') != std::string_view::npos) return std::nullopt;
  if (!roots_[static_cast<size_t>(letterIndex(windowsPath[0]))]) return std::nullopt;
  // "C:" alone and "C:x" are read from the drive's root; the program has no per-drive current folder.
  std::string cleaned = cleanPath("X:\\" + std::string(windowsPath.substr(2)));
  Location location;
  location.letter = static_cast<char>('A' + letterIndex(windowsPath[0]));
  // Starts behind the three characters of "X:\". For "d:\a\b" the result is the letter D with the
  // elements "a" and "b".
  size_t pos = 3;
  while (pos < cleaned.size()) {
    size_t end = cleaned.find('\\', pos);
    if (end == std::string::npos) end = cleaned.size();
    if (end > pos) location.elements.emplace_back(cleaned.substr(pos, end - pos));
    pos = end + 1;
  }
  return location;
}

std::optional<std::string> DriveMap::toHostPath(std::string_view windowsPath) const {
  auto location = locate(windowsPath);
  if (!location) return std::nullopt;
  // root() has a value here, because locate gives up on a letter without a drive.
  std::string host = *root(location->letter);
  for (const auto& element : location->elements) {
    if (host.back() != '/') host += '/';
    host += element;
  }
  return host;
}

std::optional<std::string> DriveMap::toWindowsPath(std::string_view hostPath) const {
  if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
  std::string path = normalizeHostRoot(hostPath);
  std::optional<size_t> best;
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (!roots_[i]) continue;
    const std::string& r = *roots_[i];
    // The character after the root must be a slash, so "/mnt/data" holds "/mnt/data/x" but not
    // "/mnt/database".
    bool inside = r == "/" || path == r || (path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/');
    // The longest root wins: with C=/ and D=/mnt/data, "/mnt/data/x" becomes "D:\x" rather than a
    // path on C:. When two letters share a root, the first one is kept.
    if (inside && (!best || r.size() > roots_[*best]->size())) best = i;
  }
  if (!best) return std::nullopt;
  const std::string& r = *roots_[*best];
  std::string rest = path.substr(r == "/" ? 1 : r.size());
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  return std::string(1, static_cast<char>('A' + *best)) + ":\\" + withBackslashes(rest);
}

}  // namespace ferrywise::platform::posix
