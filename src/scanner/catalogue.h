// What the scanner knows of real programs and Windows features, as data: how a program is recognised, where
// it keeps the user's data and settings, which of its folders are caches to leave behind, and what the user
// should be told about it. The program's own catalogue is embedded (data/catalogue.json); adding or
// correcting a program is a change of that file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::scanner {

// A place named relative to the profile folder or to the installation's root ("%SystemDrive%\...").
struct CataloguePlace {
  bool inRoot = false;
  std::string path;  // relative, elements separated by "\"; skip patterns may hold "*" and "**"
};

struct CatalogueData {
  CataloguePlace place;
  std::string label;     // may hold {path} (the full path) and {rel} (the path as the catalogue writes it)
  std::string category;  // empty: "appdata" inside the profile, "program" below the root
};

struct CatalogueKey {
  std::string key;  // below HKEY_CURRENT_USER
  std::string id;   // empty: "reg_" and the entry's name
  std::string label;
};

struct CatalogueEntry {
  std::string id;
  std::string name;
  std::string group;  // browser, mail, messenger, game, developer, vpn, settings, program, profile
  bool flat = false;  // its data sits in its group directly, not under a node of its own
  std::vector<std::string> names;    // normalised display-name prefixes; "=" in front asks for the whole name
  std::vector<std::string> folders;  // install folder names, as written
  std::vector<CataloguePlace> install;
  std::vector<CatalogueData> data;
  std::string dataLabel;
  std::vector<CatalogueKey> registry;
  std::vector<CataloguePlace> skip;
  std::vector<std::string> skipNames;  // left out anywhere below the entry's data folders
  std::string note;
};

struct Catalogue {
  std::vector<CatalogueEntry> entries;
  std::vector<std::string> cacheNames;  // caches wherever they appear, as nameKey()s
  std::vector<std::string> rootLeftovers;
  std::vector<std::string> windowsProgramFolders;
  std::vector<std::string> profileSystemFolders;
  std::vector<std::string> notGameStudios;
  std::vector<std::string> registryNeverWhole;
  std::vector<std::string> registryNever;

  // The entry a program's display name or install folder name belongs to: the longest name that matches.
  const CatalogueEntry* recognise(std::string_view displayName) const;
  const CatalogueEntry* recogniseFolder(std::string_view folderName) const;
  const CatalogueEntry* byId(std::string_view id) const;
  // False for keys that must not be imported: Windows' own state as a whole, autostart entries, anything
  // below them for the subtree list.
  bool registryAllowed(std::string_view keyPath) const;
  bool isRootLeftover(std::string_view name) const;
  bool isWindowsProgramFolder(std::string_view name) const;
  bool isProfileSystemFolder(std::string_view name) const;
  bool isGameStudio(std::string_view name) const;
};

// Names as Windows users and programs spell them: lower case, without spaces, underscores and hyphens.
std::string nameKey(std::string_view name);

// Reads and checks a catalogue: every entry well-formed, of a known group, every path relative to its base,
// no two entries claiming one data folder.
Result<Catalogue> parseCatalogue(std::string_view json);

// The catalogue's text as the program holds it.
std::string_view catalogueJsonText();
// The catalogue built into the program.
const Catalogue& builtinCatalogue();

}  // namespace ferrywise::scanner
