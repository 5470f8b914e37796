#include "scanner/app_names.h"

#include <array>
#include <vector>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/directory_tree.h"

namespace ferrywise::scanner {
namespace {

using platform::EntryType;

// Latin text for U+0430 "а" .. U+044F "я", in code point order; "ё" lies outside the block.
constexpr std::array<std::string_view, 32> kCyrillicLatin = {
    "a", "b", "v", "g", "d",  "e",  "zh", "z",    "i", "y", "k", "l", "m",  "n",  "o",  "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya",
};
constexpr char32_t kCyrillicSmallA = 0x430;
constexpr char32_t kCyrillicSmallYo = 0x451;
constexpr char32_t kCyrillicSmallEs = 0x441;

// Compared as prefixes of the lower-cased raw name, so entries must be lower case and may hold
// spaces or hyphens; "temp" also covers "Temporary Files".
constexpr std::array<std::string_view, 28> kExcludedPrefixes = {
    "temp",         "microsoft",  "package cache", "windows",    "assembly",         "crashdumps",
    "packages",     "connecteddevicesplatform",    "system32",   "comms",            "ceph",
    "go-build",     "npm-cache",  "pip",           "node-gyp",   "pyinstaller",      "yarn",
    "gradle",       "nuget",      "cargo",         "node_modules", "electron-builder", "cache",
    "goimports",    "gopls",      "staticcheck",   "garble",     "ms-playwright-go",
};

struct AppDataArea {
  std::string_view folder;
  std::string_view label;
};
// The order here is the order of the results: Roaming finds come before Local ones.
constexpr std::array<AppDataArea, 2> kAppDataAreas = {{
    {"AppData\\Roaming", "AppData Roaming"},
    {"AppData\\Local", "AppData Local"},
}};

// The two-byte Cyrillic letter at `pos` (lead byte 0xD0 or 0xD1), or 0 when there is none.
char32_t cyrillicAt(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size()) return 0;
  auto lead = static_cast<unsigned char>(text[pos]);
  auto next = static_cast<unsigned char>(text[pos + 1]);
  if ((lead != 0xD0 && lead != 0xD1) || (next & 0xC0) != 0x80) return 0;
  // Joins five bits of the lead byte with six of the next: 0xD0 0xB0 gives (0x10 << 6) | 0x30 =
  // 0x430.
  return static_cast<char32_t>(((lead & 0x1F) << 6) | (next & 0x3F));
}

// Prefix matches are allowed only from four characters on, so "git" never swallows "github".
bool namesMatch(std::string_view folder, std::string_view program) {
  // Without this, two names that normalise to nothing would count as equal.
  if (folder.empty() || program.empty()) return false;
  // Tested before the length limit, so a short name such as "git" still matches itself.
  if (folder == program) return true;
  if (folder.size() < 4 || program.size() < 4) return false;
  return folder.starts_with(program) || program.starts_with(folder);
}

bool isFolder(const platform::DirEntry& entry) { return entry.type == EntryType::Directory; }

}  // namespace

// Expects lower-case input: capital Cyrillic letters lie outside the table and pass through
// unchanged.
std::string transliterate(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // "1с" is the 1C product prefix; its "с" must become "c", not the "s" of the plain letter.
    if (text[pos] == '1' && cyrillicAt(text, pos + 1) == kCyrillicSmallEs) {
      out += "1c";
      // One byte for the digit and two for the letter.
      pos += 3;
      continue;
    }
    char32_t letter = cyrillicAt(text, pos);
    if (letter >= kCyrillicSmallA && letter < kCyrillicSmallA + kCyrillicLatin.size()) {
      // The hard and soft signs have empty entries, so they vanish from the result.
      out += kCyrillicLatin[letter - kCyrillicSmallA];
      pos += 2;
    } else if (letter == kCyrillicSmallYo) {
      out += "yo";
      pos += 2;
    } else {
      // Other characters are copied byte by byte; UTF-8 continuation bytes cannot be taken for a
      // lead byte, so longer characters stay intact.
      out += text[pos++];
    }
  }
  return out;
}

std::string normalizeAppName(std::string_view name) {
  // Lower-casing must come first because the letter table holds small letters only: "1С: Учёт 8"
  // becomes "1с: учёт 8", then "1c: uchyot 8", and the filter below leaves "1cuchyot8".
  std::string latin = transliterate(platform::toLowerText(name));
  std::string out;
  out.reserve(latin.size());
  for (char c : latin) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Takes the raw folder name: normalising it would drop the hyphens and spaces that the suffix and
// some prefixes contain.
bool isSystemOrDevCacheDir(std::string_view name) {
  std::string lower = platform::toLowerText(name);
  if (lower.ends_with("-updater")) return true;
  for (std::string_view prefix : kExcludedPrefixes) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<TreeItem> findMatchingAppDataDirsStrict(const platform::FileSystem& files, std::string_view profile,
                                                    std::string_view /*programName*/,
                                                    std::string_view normalizedName) {
  std::vector<TreeItem> found;
  // An empty name matches nothing, so the folders need not be listed at all.
  if (normalizedName.empty()) return found;
  auto offer = [&](std::string path, std::string label) {
    // The size is known only once the tree is built, so folders without data are dropped here and
    // not earlier.
    TreeItem tree = buildDirectoryTreeSafe(files, profile, path, label, "appdata", 0, false);
    if (tree.Size > 0) found.push_back(std::move(tree));
  };

  for (const AppDataArea& area : kAppDataAreas) {
    std::string areaPath = platform::joinPath(profile, area.folder);
    auto entries = files.listDirectory(areaPath);
    // An area that cannot be listed is passed over, and the other one is still searched.
    if (!entries) continue;
    for (const auto& first : *entries) {
      if (!isFolder(first) || isSystemOrDevCacheDir(first.name)) continue;
      std::string firstPath = platform::joinPath(areaPath, first.name);
      std::string a = normalizeAppName(first.name);
      // A match does not end the descent, so a folder and one of its subfolders can both be
      // returned.
      if (namesMatch(a, normalizedName)) {
        offer(firstPath, formatText("Данные профиля (%s: %s)", {area.label, first.name}));
      }
      // A vendor folder may hold the program's folder even when the vendor's own name does not match.
      auto inner = files.listDirectory(firstPath);
      if (!inner) continue;
      for (const auto& second : *inner) {
        if (!isFolder(second) || isSystemOrDevCacheDir(second.name)) continue;
        std::string b = normalizeAppName(second.name);
        // The joined form finds a program whose name is split over two levels: folders "acme" and
        // "editor" give "acmeeditor", which "editor" alone would not match.
        if (!namesMatch(b, normalizedName) && !namesMatch(a + b, normalizedName)) continue;
        offer(platform::joinPath(firstPath, second.name),
              formatText("Данные профиля (%s: %s\\%s)", {area.label, first.name, second.name}));
      }
    }
  }
  return found;
}

// A name repeated in `names` yields its tree again, as results are not compared with each other.
std::vector<TreeItem> findExactAppDataDirs(const platform::FileSystem& files, std::string_view profile,
                                           const std::vector<std::string>& names) {
  std::vector<TreeItem> found;
  for (const AppDataArea& area : kAppDataAreas) {
    std::string areaPath = platform::joinPath(profile, area.folder);
    for (const std::string& name : names) {
      std::string path = platform::joinPath(areaPath, name);
      auto status = files.status(path);
      // Missing paths and plain files are dropped before the costlier tree is built.
      if (!status || status->type != EntryType::Directory) continue;
      TreeItem tree = buildDirectoryTreeSafe(files, profile, path,
                                             formatText("Данные профиля (%s: %s)", {area.label, name}), "appdata", 0,
                                             false);
      if (tree.Size > 0) found.push_back(std::move(tree));
    }
  }
  return found;
}

// "7-Zip 23.01 (x64)" and "Notepad++ (64-bit x64)" are the products "7-Zip" and "Notepad++": the name without
// what is in brackets and without trailing versions and machine words, normalised.
std::string productKey(std::string_view name) {
  std::string plain;
  int depth = 0;
  for (char c : name) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      plain += c;
    }
  }
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < plain.size()) {
    size_t end = plain.find(' ', pos);
    if (end == std::string::npos) end = plain.size();
    if (end > pos) words.push_back(plain.substr(pos, end - pos));
    pos = end + 1;
  }
  auto machineWord = [](const std::string& word) {
    std::string key = normalizeAppName(word);
    if (key == "x64" || key == "x86" || key == "64bit" || key == "32bit" || key == "amd64" || key == "win64" ||
        key == "win32" || key == "x8664") {
      return true;
    }
    bool digit = false;
    for (char c : word) {
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if (c != '.' && c != 'v' && c != 'V' && c != '-' && c != '_') {
        return false;
      }
    }
    return digit;
  };
  while (words.size() > 1 && machineWord(words.back())) words.pop_back();
  std::string joined;
  for (const auto& word : words) joined += word;
  std::string key = normalizeAppName(joined);
  return key.empty() ? normalizeAppName(name) : key;
}

}  // namespace ferrywise::scanner
