#include "platform/win_path.h"

#include <optional>
#include <vector>

#include "base/utf16.h"
#include "platform/unicode_case.h"

namespace ferrywise::platform {
namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the element starting at `from` (up to the next separator or the end).
size_t elementEnd(std::string_view path, size_t from) {
  while (from < path.size() && !isPathSeparator(path[from])) ++from;
  return from;
}

// Length in bytes of the volume at the start of the path, 0 when there is none; either separator
// is accepted. "C:\a" gives 2 and "\\server\share\x" gives 14, the separator after the share not
// counted. A UNC path that stops at the server's name is all volume.
size_t volumeNameLength(std::string_view path) {
  if (path.size() < 2) return 0;
  if (path[1] == ':' && isDriveLetter(path[0])) return 2;
  if (!isPathSeparator(path[0]) || !isPathSeparator(path[1])) return 0;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isPathSeparator(path[3])) {
    // Device or long-path form: \\?\C:, \\?\UNC\server\share, \\.\device
    size_t pos = 4;
    size_t end = elementEnd(path, pos);
    // For "\\?\UNC\srv\share\x" the word UNC ends at 7, the server at 11 and the share at 17, so
    // 17 is returned. Without this case the volume would stop after "UNC" and ".." could climb out
    // of the share.
    if (end - pos == 3 && equalFold(path.substr(pos, 3), "UNC")) {
      size_t server = elementEnd(path, end + 1 > path.size() ? path.size() : end + 1);
      if (server >= path.size()) return path.size();
      return elementEnd(path, server + 1);
    }
    return end;
  }
  // A third separator or a dot after the first two means no server name follows, so the path
  // counts as having no volume.
  if (path.size() < 3 || isPathSeparator(path[2]) || path[2] == '.') return 0;
  size_t server = elementEnd(path, 2);
  if (server >= path.size()) return path.size();
  return elementEnd(path, server + 1);
}

// Looks for a backslash only, so the volume must already have gone through withBackslashes.
// Long-path and device volumes such as "\\?\C:" count as UNC here too.
bool isUncVolume(std::string_view volume) { return volume.size() > 2 && volume[0] == '\\'; }

}  // namespace

std::string volumeName(std::string_view path) { return withBackslashes(path.substr(0, volumeNameLength(path))); }

bool isAbsolutePath(std::string_view path) {
  size_t len = volumeNameLength(path);
  if (len == 0) return false;
  // A UNC or device volume is absolute by itself; a drive needs a separator after it, since "C:a"
  // depends on the drive's current folder. A non-zero length guarantees that the first two
  // characters exist.
  if (isPathSeparator(path[0]) && isPathSeparator(path[1])) return true;
  return len < path.size() && isPathSeparator(path[len]);
}

namespace {

// True for a drive path already in the form cleanPath gives: "X:\" and then elements parted by single
// backslashes, none "." or "..", no slash, no trailing separator. Most paths a move handles are built that way,
// and a key or a comparison is made of each of them more than once.
bool isCleanDrivePath(std::string_view path) {
  if (path.size() < 3 || !isDriveLetter(path[0]) || path[1] != ':' || path[2] != '\\') return false;
  size_t start = 3;
  // Runs one step past the last character so that the final element is checked like the ones a
  // backslash ends.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] == '/') return false;
    if (i < path.size() && path[i] != '\\') continue;
    std::string_view element = path.substr(start, i - start);
    // An empty element is fine only for the bare root: "C:\" passes with i == 3 at the end, while
    // "C:\a\" and "C:\\a" are sent to the full cleaning.
    if (element.empty()) return i == 3 && i == path.size();
    if (element == "." || element == "..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (isCleanDrivePath(path)) return std::string(path);
  size_t volLen = volumeNameLength(path);
  std::string volume = withBackslashes(path.substr(0, volLen));
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) return isUncVolume(volume) ? volume : volume + ".";

  bool rooted = isPathSeparator(rest[0]);
  std::vector<std::string_view> kept;
  for (std::string_view part : pathElements(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = volume;
  if (rooted) out += '\\';
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  if (out.size() == volume.size()) out += '.';
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // "C:" joined with "x" stays drive-relative, as Windows reads it.
  if (a.size() == 2 && a[1] == ':') return cleanPath(std::string(a) + std::string(b));
  std::string joined(a);
  joined += '\\';
  joined += b;
  std::string cleaned = cleanPath(joined);
  // Two relative pieces must not fuse into a UNC path ("\" + "\server").
  if (!isUncVolume(volumeName(cleaned)) || isUncVolume(volumeName(cleanPath(a)))) return cleaned;
  std::string head = cleanPath(a);
  std::string tail = cleanPath(b);
  // With "\" and "server\x" the joined text "\\server\x" would read as a share. Cleaned apart, the
  // pieces are "\" and "server\x", and the result is "\server\x". cleanPath never returns an empty
  // string, so back() is valid.
  return head.back() == '\\' ? head + tail : head + "\\" + tail;
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
  return joinPath(joinPath(a, b), c);
}

// Cuts after the last separator and cleans what stands before it, so "C:\a\b" gives "C:\a". A
// trailing separator is itself the cut: "C:\a\" also gives "C:\a", not "C:\".
std::string parentPath(std::string_view path) {
  size_t volLen = volumeNameLength(path);
  std::string volume = withBackslashes(path.substr(0, volLen));
  size_t i = path.size();
  while (i > volLen && !isPathSeparator(path[i - 1])) --i;
  std::string dir = cleanPath(path.substr(volLen, i - volLen));
  // Only UNC and device volumes are longer than 2; they stand without a "." behind them, whereas
  // "C:x" gives "C:.".
  if (dir == "." && volLen > 2) return volume;
  return volume + dir;
}

std::string directoryPart(std::string_view path) {
  std::string parent = parentPath(path);
  return parent == "." ? std::string() : parent;
}

// Trailing separators go before the volume does, so "C:\a\" gives "a". For "C:\" nothing is left
// after the volume is taken off, and the answer is "\".
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isPathSeparator(path.back())) path.remove_suffix(1);
  path = path.substr(volumeNameLength(path));
  size_t i = path.size();
  while (i > 0 && !isPathSeparator(path[i - 1])) --i;
  path = path.substr(i);
  return path.empty() ? std::string("\\") : std::string(path);
}

std::string withoutLongPathPrefix(std::string_view path) {
  // Only the spelling with backslashes counts as the prefix; "//?/C:/x" comes back unchanged.
  if (path.substr(0, kLongPathPrefix.size()) != kLongPathPrefix) return std::string(path);
  std::string_view rest = path.substr(kLongPathPrefix.size());
  if (rest.size() >= 4 && equalFold(rest.substr(0, 3), "UNC") && rest[3] == '\\') {
    return "\\\\" + std::string(rest.substr(4));
  }
  return std::string(rest);
}

Result<std::string> relativePath(std::string_view givenBase, std::string_view givenTarget) {
  // A long path handed over in its prefixed form is the same place as without the prefix.
  std::string basePlain = withoutLongPathPrefix(givenBase);
  std::string targetPlain = withoutLongPathPrefix(givenTarget);
  std::string_view basePath = basePlain;
  std::string_view targetPath = targetPlain;
  std::string baseVol = volumeName(basePath);
  std::string targetVol = volumeName(targetPath);
  std::string base = cleanPath(basePath);
  std::string target = cleanPath(targetPath);
  if (equalFold(base, target)) return std::string(".");
  // Cleaning never changes the length of a volume, so the length measured on the uncleaned path
  // cuts the cleaned one in the right place.
  std::string_view b = std::string_view(base).substr(baseVol.size());
  std::string_view t = std::string_view(target).substr(targetVol.size());
  // A base of "." has no elements to climb out of, so it becomes empty. A bare share gets "\" so
  // that it counts as rooted, just like a target "\\srv\share\a".
  if (b == ".") b = "";
  else if (b.empty() && isUncVolume(baseVol)) b = "\\";
  bool baseRooted = !b.empty() && b[0] == '\\';
  bool targetRooted = !t.empty() && t[0] == '\\';
  Error cannot("невозможно получить путь " + std::string(targetPath) + " относительно " + std::string(basePath));
  if (baseRooted != targetRooted || !equalFold(baseVol, targetVol)) return cannot;

  // b0..bi and t0..ti mark the current element of base and target; both advance while the elements
  // match. For base "C:\a\b" and target "C:\a\c\d" the walk stops at "b" against "c", and the
  // result is "..\c\d".
  size_t bl = b.size(), tl = t.size(), b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && b[bi] != '\\') ++bi;
    while (ti < tl && t[ti] != '\\') ++ti;
    if (!equalFold(t.substr(t0, ti - t0), b.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // The base climbs to a folder whose name the text does not tell, so there is no way to write the
  // step back down: "b" relative to ".." has no answer.
  if (b.substr(b0, bi - b0) == "..") return cannot;
  if (b0 != bl) {
    // One ".." for the first base element left over and one more for each separator after it: a
    // remainder of "b\x" gives "..\..".
    std::string out = "..";
    for (char c : b.substr(b0)) {
      if (c == '\\') out += "\\..";
    }
    if (t0 != tl) {
      out += '\\';
      out += t.substr(t0);
    }
    return out;
  }
  return std::string(t.substr(t0));
}

Result<std::string> absolutePath(std::string_view path, std::string_view workingDir) {
  if (isAbsolutePath(path)) return cleanPath(path);
  if (!isAbsolutePath(workingDir)) {
    return Error("не удалось определить текущую папку для пути " + std::string(path));
  }
  size_t volLen = volumeNameLength(path);
  if (volLen == 0) {
    // A path that starts at a root but names no drive takes the volume of the working folder: "\x"
    // with "D:\w" is "D:\x".
    if (!path.empty() && isPathSeparator(path[0])) return cleanPath(volumeName(workingDir) + std::string(path));
    return joinPath(workingDir, path);
  }
  // A drive-relative path such as "D:x" is taken relative to that drive's root unless it is the current drive.
  std::string_view rest = path.substr(volLen);
  // With working folder "D:\w", "D:x" becomes "D:\w\x"; with "C:\w" it becomes "D:\x".
  if (equalFold(volumeName(path), volumeName(workingDir))) return joinPath(workingDir, rest);
  return cleanPath(volumeName(path) + "\\" + std::string(rest));
}

std::string prepareWinPath(std::string_view path, std::string_view workingDir) {
  // Windows takes prefixed paths literally, so one that already has the prefix is passed on
  // without cleaning.
  if (path.substr(0, kLongPathPrefix.size()) == kLongPathPrefix) return std::string(path);
  auto absolute = absolutePath(path, workingDir);
  // A path that cannot be made absolute goes out as it was given; the error is not reported from
  // here.
  if (!absolute) return std::string(path);
  const std::string& abs = *absolute;
  // The length is in UTF-8 bytes, which is never less than the UTF-16 length Windows counts, so
  // non-Latin paths get the prefix earlier, not later. The prefix needs an absolute path with
  // backslashes, which absolutePath has just produced.
  if (abs.size() <= kLongPathLimit) return abs;
  // A UNC path takes the "\\?\UNC\server\share" form; "\\?\\\server" names nothing.
  if (abs.size() > 2 && abs[0] == '\\' && abs[1] == '\\') return std::string(kLongPathPrefix) + "UNC\\" + abs.substr(2);
  return std::string(kLongPathPrefix) + abs;
}

std::string windowsPathKey(std::string_view path) {
  std::string clean = cleanPath(path);
  std::string key;
  key.reserve(clean.size());
  size_t pos = 0;
  while (pos <= clean.size()) {
    size_t end = clean.find('\\', pos);
    if (end == std::string::npos) end = clean.size();
    std::string_view element = std::string_view(clean).substr(pos, end - pos);
    // "." and ".." are spared because trimming would erase them and change the place named. Other
    // elements lose their tail: "C:\Docs. \A" gives "c:\docs\a".
    if (element != "." && element != "..") {
      while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
    }
    key += element;
    if (end < clean.size()) key += '\\';
    pos = end + 1;
  }
  return toLowerText(key);
}

bool isWithin(std::string_view base, std::string_view path) {
  auto below = relativePath(base, path);
  // The separator belongs to the test: a folder named "..data" lies inside the base, while
  // "..\data" does not. Paths with no relative form, such as those on different drives, count as
  // outside.
  return below && *below != ".." && below->rfind("..\\", 0) != 0;
}

bool samePath(std::string_view a, std::string_view b) {
  return equalFold(cleanPath(withoutLongPathPrefix(a)), cleanPath(withoutLongPathPrefix(b)));
}

namespace {

bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// The path as an error can show it: control characters as their visible symbols (NUL as U+2400 "␀"),
// bytes that are not UTF-8 as U+FFFD.
std::string shownPath(std::string_view path) {
  std::string out;
  for (size_t pos = 0; pos < path.size();) {
    auto c = nextUtf8(path, pos);
    if (!c) {
      appendUtf8(out, 0xFFFD);
      ++pos;
    } else if (isControl(*c)) {
      // Control codes map to their symbols by offset, so a tab (0x09) is shown as U+2409; 0x7F
      // lies outside that run and has its own symbol, U+2421.
      appendUtf8(out, *c == 0x7F ? char32_t{0x2421} : 0x2400 + *c);
    } else {
      appendUtf8(out, *c);
    }
  }
  return out;
}

Error invalidPath(std::string_view path, std::string cause) {
  return Error::wrap("недопустимый путь %s: %w", {shownPath(path)}, Error(std::move(cause)));
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (the digits also as superscripts ¹ ² ³), in any letter case.
bool isDeviceName(std::string_view name) {
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (equalFold(name, device)) return true;
  }
  if (name.size() < 4) return false;
  if (!equalFold(name.substr(0, 3), "com") && !equalFold(name.substr(0, 3), "lpt")) return false;
  // A superscript digit takes two bytes in UTF-8, so it is compared as text. "COM0" and "COM10"
  // match neither test and are ordinary names.
  std::string_view digit = name.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

// The device an element names: the part before its first dot, without trailing spaces ("con .txt" is CON).
std::optional<std::string_view> deviceIn(std::string_view element) {
  // Without a dot, find gives npos and the whole element is taken; "nul.tar.gz" is cut to "nul".
  // The result is a view into the element and keeps its letter case for the message.
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (isDeviceName(base)) return base;
  return std::nullopt;
}

}  // namespace

Status checkNameText(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    auto c = nextUtf8(text, pos);
    if (!c) return invalidPath(text, "путь не в кодировке UTF-8");
    if (isControl(*c)) return invalidPath(text, "путь содержит управляющий символ");
  }
  return std::nullopt;
}

Status checkPathText(std::string_view path) {
  if (auto refused = checkNameText(path)) return refused;
  std::string_view rest = path;
  // "\\?\C:\..." and "\\?\UNC\server\share\...": the "?" belongs to the prefix.
  if (rest.size() >= 4 && isPathSeparator(rest[0]) && isPathSeparator(rest[1]) && rest[2] == '?' &&
      isPathSeparator(rest[3])) {
    rest.remove_prefix(4);
  }
  // The one colon allowed is the drive's.
  if (rest.size() >= 2 && rest[1] == ':' && isDriveLetter(rest[0])) rest.remove_prefix(2);
  for (std::string_view element : pathElements(rest)) {
    size_t bad = element.find_first_of("<>:\"|?*");
    if (bad != std::string_view::npos) {
      return invalidPath(path, "недопустимый символ «" + std::string(1, element[bad]) + "» в имени");
    }
    if (element == "." || element == "..") continue;
    if (element.back() == '.' || element.back() == ' ') return invalidPath(path, "имя оканчивается точкой или пробелом");
    if (auto device = deviceIn(element)) {
      return invalidPath(path, "зарезервированное имя устройства «" + std::string(*device) + "»");
    }
  }
  return std::nullopt;
}

Status checkSelectionPathText(std::string_view selectionPath) {
  constexpr std::string_view kRegistry = "Registry:";
  constexpr std::string_view kAbsPath = "AbsPath:";
  // The markers are matched with exact letter case; "registry:x" goes to checkPathText and is
  // refused for its colon. "AbsPath:" is cut off first so that its own colon does not trip that
  // rule.
  if (selectionPath.substr(0, kRegistry.size()) == kRegistry) return checkNameText(selectionPath);
  if (selectionPath.substr(0, kAbsPath.size()) == kAbsPath) {
    return checkPathText(selectionPath.substr(kAbsPath.size()));
  }
  return checkPathText(selectionPath);
}

// One byte replaces one byte, so offsets found in the original still hold in the result. Bytes of
// multi-byte UTF-8 characters are all above 0x7F and cannot be mistaken for a separator.
std::string withBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string withSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string_view lastElement(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<std::string_view> pathElements(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && isPathSeparator(path[pos])) ++pos;
    size_t end = elementEnd(path, pos);
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end;
  }
  return parts;
}

std::string systemDriveRoot(std::string_view systemDrive) {
  std::string root(systemDrive.empty() ? kDefaultSystemDrive : systemDrive);
  if (root.back() != '\\') root += '\\';
  return root;
}

std::string installationRoot(std::string_view profile) {
  size_t found = findAsciiFold(profile, "\\users\\");
  // A match at 0, as in "\Users\Anna", leaves no text that could name a root, so it counts as not
  // found. "D:\Windows.old\Users\Anna" gives "D:\Windows.old".
  if (found == std::string_view::npos || found == 0) return {};
  std::string root(profile.substr(0, found));
  // "D:" alone names the drive's current folder, not its root.
  if (root.size() == 2 && root[1] == ':') root += '\\';
  return root;
}

std::string windowsOldRoot(std::string_view path) {
  std::string clean = cleanPath(path);
  size_t found = findAsciiFold(clean, "\\windows.old");
  if (found == std::string::npos) return {};
  // The search starts behind the folder's own backslash and runs to the end of its name, so
  // "D:\Windows.old.000\Users" is cut to "D:\Windows.old.000".
  size_t slash = clean.find('\\', found + 1);
  if (slash == std::string::npos) return {};
  return clean.substr(0, slash);
}

std::optional<std::string> onSystemDrive(std::string_view path, std::string_view root, std::string_view systemDrive) {
  // Compared element by element, so that D:\Windows.old does not take in D:\Windows.old.000.
  auto below = relativePath(cleanPath(root), cleanPath(path));
  if (!below || *below == ".." || below->starts_with("..\\")) return std::nullopt;
  if (*below == ".") return systemDriveRoot(systemDrive);
  // The root ends in a backslash and joinPath adds another; its cleaning folds the two, so "C:\"
  // and "Games" give "C:\Games".
  return joinPath(systemDriveRoot(systemDrive), *below);
}

}  // namespace ferrywise::platform
