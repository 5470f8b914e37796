/*
 * Turns the catalogue's JSON text into entries and answers questions about program, folder and
 * registry names. parseCatalogue reads the top-level lists, hands each element of the entry list
 * to readEntry, and refuses a repeated id or a data folder claimed before. Faults don't throw: a
 * Reader keeps the first one while reading goes on with empty values, and the whole text is
 * refused for it. Lookups compare prepared forms, so a name asked about must pass through the same
 * nameKey or normalizeAppName as the stored one. The entry pointers they return point into the
 * catalogue's vector and hold only while it is unchanged.
 */
#include "scanner/catalogue.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "platform/json.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"

namespace ferrywise::scanner {


namespace {

constexpr std::string_view kFormat = "ferrywise-catalogue/1";
// Matched in exactly this case and cut off before the path check, since what follows it must be
// relative by itself.
constexpr std::string_view kRootPrefix = "%SystemDrive%\\";
constexpr std::array<std::string_view, 9> kGroups = {"browser", "mail",     "messenger", "game",   "developer",
                                                     "vpn",     "settings", "program",   "profile"};

Error fault(std::string_view where, std::string_view what) {
  return Error(formatText("каталог программ: %s: %s", {where, what}));
}

// A path element is a name: not empty, not a step up or a drive, nothing Windows forbids in names but the
// wildcards of skip patterns.
bool plainRelative(std::string_view path, bool wildcards) {
  if (path.empty() || platform::isPathSeparator(path.front()) || platform::isPathSeparator(path.back())) return false;
  size_t pos = 0;
  // In "A\..\B" the elements start at 0, 2 and 5; the second is ".." and the path is refused.
  // "A\B" ends the loop with pos at 4, past its size of 3.
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    // The split is at "\" alone, so "a/../b" would arrive as one harmless-looking element; a "/"
    // is refused for that reason.
    if (element.empty() || element == "." || element == ".." || element.find('/') != std::string_view::npos)
      return false;
    for (char c : element) {
      if (c == ':' || c == '"' || c == '<' || c == '>' || c == '|' || c == '?') return false;
      if (c == '*' && !wildcards) return false;
    }
    pos = end + 1;
  }
  return true;
}

// Reads typed fields and remembers what went wrong. After a fault the methods still return a
// value, empty or partial, so the caller must look at `failure` before using what it collected.
class Reader {
 public:
  explicit Reader(std::string where) : where_(std::move(where)) {}

  std::optional<Error> failure;

  // A field of another type is a fault even when it is optional. A missing optional field and an
  // empty string look the same to the caller.
  std::string text(const Json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
      if (required) fail(std::string("нет поля ") + key);
      return {};
    }
    if (!it->is_string()) {
      fail(std::string("поле ") + key + " не строка");
      return {};
    }
    return it->get<std::string>();
  }

  // A missing list counts as empty. At an element that is not a string the ones before it are
  // returned, with the fault set.
  std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) return out;
    if (!it->is_array()) {
      fail(std::string("поле ") + key + " не список");
      return out;
    }
    for (const auto& value : *it) {
      if (!value.is_string()) {
        fail(std::string("в списке ") + key + " не строка");
        return out;
      }
      out.push_back(value.get<std::string>());
    }
    return out;
  }

  // "%SystemDrive%\Games" gives inRoot and the path "Games"; "Games" alone stays below the
  // profile. The place is filled in even when its path is refused.
  CataloguePlace place(const std::string& written, bool wildcards) {
    CataloguePlace place;
    std::string_view path = written;
    if (path.starts_with(kRootPrefix)) {
      place.inRoot = true;
      path.remove_prefix(kRootPrefix.size());
    }
    if (!plainRelative(path, wildcards)) fail("путь не относительный: " + written);
    place.path = std::string(path);
    return place;
  }

  // Only the first fault is kept, because later ones are often its consequences.
  void fail(std::string what) {
    if (!failure) failure = fault(where_, what);
  }

 private:
  std::string where_;
};

std::vector<std::string> keysOf(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const auto& name : names) keys.push_back(nameKey(name));
  return keys;
}

// `keys` must already hold nameKey()s; only `name` is converted here.
bool containsKey(const std::vector<std::string>& keys, std::string_view name) {
  return std::find(keys.begin(), keys.end(), nameKey(name)) != keys.end();
}

// Messages name the entry by its index until its id has been read, then by the id. That is why
// there are two readers, with a return between them.
Result<CatalogueEntry> readEntry(const Json& json, const Json& nameSets, const Json& notes, size_t index) {
  if (!json.is_object()) return fault("запись " + std::to_string(index), "не объект");
  Reader reader("запись " + std::to_string(index));
  CatalogueEntry entry;
  entry.id = reader.text(json, "id", true);
  entry.name = reader.text(json, "name", true);
  entry.group = reader.text(json, "group", true);
  std::string layout = reader.text(json, "layout", false);
  if (reader.failure) return *reader.failure;
  entry.flat = layout == "flat";
  Reader named("запись " + entry.id);
  if (entry.id.empty() || entry.name.empty()) named.fail("пустой id или name");
  if (!layout.empty() && layout != "flat") named.fail("неизвестный вид " + layout);
  if (std::find(kGroups.begin(), kGroups.end(), entry.group) == kGroups.end()) {
    named.fail("неизвестная группа " + entry.group);
  }
  if (auto recognise = json.find("recognise"); recognise != json.end()) {
    if (!recognise->is_object()) {
      named.fail("поле recognise не объект");
    } else {
      for (const auto& name : named.texts(*recognise, "names")) {
        // The sign comes off before normalising and goes back on after, so recognise() finds it in
        // front whatever normalising does to punctuation.
        bool whole = name.starts_with('=');
        std::string normalized = normalizeAppName(whole ? name.substr(1) : name);
        // An empty pattern could not win in recognise(), where a match must be longer than 0, so
        // such a name is reported as a mistake.
        if (normalized.empty()) named.fail("имя без букв и цифр: " + name);
        entry.names.push_back(whole ? "=" + normalized : normalized);
      }
      entry.folders = named.texts(*recognise, "folders");
    }
  }
  for (const auto& path : named.texts(json, "install")) entry.install.push_back(named.place(path, false));
  entry.dataLabel = named.text(json, "dataLabel", false);
  if (auto data = json.find("data"); data != json.end()) {
    if (!data->is_array()) named.fail("поле data не список");
    // Both branches give a temporary Json, a copy when it is a list, which the loop keeps alive.
    // Anything but a list gives no turns.
    for (const auto& item : data->is_array() ? *data : Json::array()) {
      CatalogueData place;
      if (item.is_string()) {
        place.place = named.place(item.get<std::string>(), true);
      } else if (item.is_object()) {
        // A missing path faults twice, as absent and as not relative; the reader keeps the first,
        // which names the cause.
        place.place = named.place(named.text(item, "path", true), true);
        place.label = named.text(item, "label", false);
        place.category = named.text(item, "category", false);
      } else {
        named.fail("элемент data не строка и не объект");
        continue;
      }
      entry.data.push_back(std::move(place));
    }
  }
  if (auto registry = json.find("registry"); registry != json.end()) {
    if (!registry->is_array()) named.fail("поле registry не список");
    for (const auto& item : registry->is_array() ? *registry : Json::array()) {
      CatalogueKey key;
      if (item.is_string()) {
        key.key = item.get<std::string>();
      } else if (item.is_object()) {
        key.key = named.text(item, "key", true);
        key.id = named.text(item, "id", false);
        key.label = named.text(item, "label", false);
      } else {
        named.fail("элемент registry не строка и не объект");
        continue;
      }
      if (!plainRelative(key.key, false)) named.fail("раздел реестра не относительный: " + key.key);
      entry.registry.push_back(std::move(key));
    }
  }
  for (const auto& path : named.texts(json, "skip")) entry.skip.push_back(named.place(path, true));
  for (const auto& name : named.texts(json, "skipNames")) {
    if (name.starts_with('@')) {
      auto set = nameSets.find(name.substr(1));
      if (set == nameSets.end() || !set->is_array()) {
        named.fail("нет набора имен " + name);
        continue;
      }
      for (const auto& member : *set) {
        if (member.is_string()) entry.skipNames.push_back(member.get<std::string>());
      }
    } else {
      entry.skipNames.push_back(name);
    }
  }
  // Checked after the sets are expanded, so names that came from a set obey the same rule.
  for (const auto& name : entry.skipNames) {
    if (!plainRelative(name, true)) named.fail("имя не относительное: " + name);
  }
  std::string note = named.text(json, "protected", false);
  if (!note.empty()) {
    auto text = notes.find(note);
    if (text == notes.end() || !text->is_string()) {
      named.fail("нет пояснения " + note);
    } else {
      entry.note = text->get<std::string>();
    }
  }
  if (named.failure) return *named.failure;
  return entry;
}

}  // namespace

// "Program Files (x86)" becomes "programfiles(x86)": dots, brackets and other signs stay.
std::string nameKey(std::string_view name) {
  std::string lower = platform::toLowerText(name);
  std::string key;
  key.reserve(lower.size());
  for (char c : lower) {
    if (c != ' ' && c != '_' && c != '-') key += c;
  }
  return key;
}

Result<Catalogue> parseCatalogue(std::string_view text) {
  // The last argument makes the parser return a discarded value on bad text instead of throwing.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fault("файл", "не JSON-объект");
  Reader top("файл");
  if (top.text(json, "format", true) != kFormat) top.fail("неизвестный формат");
  Catalogue catalogue;
  catalogue.cacheNames = keysOf(top.texts(json, "cacheNames"));
  catalogue.rootLeftovers = keysOf(top.texts(json, "rootLeftovers"));
  catalogue.windowsProgramFolders = keysOf(top.texts(json, "windowsProgramFolders"));
  catalogue.profileSystemFolders = keysOf(top.texts(json, "profileSystemFolders"));
  catalogue.notGameStudios = keysOf(top.texts(json, "notGameStudios"));
  // The registry lists stay as written: nameKey() would drop spaces and hyphens and make different
  // keys equal. registryAllowed() lowers their case itself.
  catalogue.registryNeverWhole = top.texts(json, "registryNeverWhole");
  catalogue.registryNever = top.texts(json, "registryNever");
  if (top.failure) return *top.failure;

  // Absent sets or notes become empty objects, so the fault falls on the entry that refers to one.
  const Json nameSets = json.value("nameSets", Json::object());
  const Json notes = json.value("notes", Json::object());
  auto entries = json.find("entries");
  if (entries == json.end() || !entries->is_array()) return fault("файл", "нет списка entries");
  std::map<std::string, std::string> claimed;  // data folder -> entry
  for (size_t i = 0; i < entries->size(); ++i) {
    auto entry = readEntry((*entries)[i], nameSets, notes, i);
    if (!entry) return entry.error();
    if (catalogue.byId(entry->id)) return fault("запись " + entry->id, "id повторяется");
    for (const auto& data : entry->data) {
      // The base is part of the key, so one relative path may be claimed both in the profile and
      // in the root. Only equal paths collide, within one entry too; a folder below a claimed one
      // passes.
      std::string key = (data.place.inRoot ? "root:" : "profile:") + platform::toLowerText(data.place.path);
      auto [it, fresh] = claimed.emplace(key, entry->id);
      if (!fresh) return fault("запись " + entry->id, "папку " + data.place.path + " уже заявила запись " + it->second);
    }
    catalogue.entries.push_back(std::move(*entry));
  }
  return catalogue;
}

const Catalogue& builtinCatalogue() {
  // Checked by the tests; a program whose catalogue did not parse scans as though it knew no program.
  static const Catalogue catalogue = [] {
    auto parsed = parseCatalogue(catalogueJsonText());
    return parsed ? std::move(*parsed) : Catalogue{};
  }();
  return catalogue;
}

// For a normalised "abcd" the prefixes "ab" and "abc" both match, and "abc" wins with 3 over 2. A
// whole name "=abcd" counts as 4, without its sign. On equal lengths the earlier entry stays.
const CatalogueEntry* Catalogue::recognise(std::string_view displayName) const {
  std::string normalized = normalizeAppName(displayName);
  if (normalized.empty()) return nullptr;
  const CatalogueEntry* best = nullptr;
  size_t bestLength = 0;
  for (const auto& entry : entries) {
    for (const auto& name : entry.names) {
      bool whole = name.starts_with('=');
      std::string_view pattern = whole ? std::string_view(name).substr(1) : std::string_view(name);
      bool matches = whole ? normalized == pattern : normalized.starts_with(pattern);
      if (matches && pattern.size() > bestLength) {
        best = &entry;
        bestLength = pattern.size();
      }
    }
  }
  return best;
}

// Listed folder names are compared in full, ignoring case, and go before the prefix rules of
// recognise(), which gets the folder name when no list holds it.
const CatalogueEntry* Catalogue::recogniseFolder(std::string_view folderName) const {
  for (const auto& entry : entries) {
    for (const auto& folder : entry.folders) {
      if (platform::toLowerText(folder) == platform::toLowerText(folderName)) return &entry;
    }
  }
  return recognise(folderName);
}

const CatalogueEntry* Catalogue::byId(std::string_view id) const {
  for (const auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

bool Catalogue::registryAllowed(std::string_view keyPath) const {
  // Trailing separators go, so that "Software\" is held against the lists as "Software".
  std::string key = platform::toLowerText(keyPath);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  for (const auto& whole : registryNeverWhole) {
    if (key == platform::toLowerText(whole)) return false;
  }
  for (const auto& never : registryNever) {
    std::string lower = platform::toLowerText(never);
    // The added separator keeps the match on a key boundary: "a\b" blocks "a\b\c" but not "a\bc".
    // The list above blocks a key alone and leaves its subkeys open.
    if (key == lower || key.starts_with(lower + "\\")) return false;
  }
  return true;
}

bool Catalogue::isRootLeftover(std::string_view name) const { return containsKey(rootLeftovers, name); }
bool Catalogue::isWindowsProgramFolder(std::string_view name) const {
  return containsKey(windowsProgramFolders, name);
}
bool Catalogue::isProfileSystemFolder(std::string_view name) const {
  return containsKey(profileSystemFolders, name);
}
// The list names exceptions, so a name it does not hold counts as a studio, an unknown one too.
bool Catalogue::isGameStudio(std::string_view name) const { return !containsKey(notGameStudios, name); }

}  // namespace ferrywise::scanner
