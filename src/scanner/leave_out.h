// The folders a tree and a move leave behind inside the items they carry: the catalogue's caches and junk,
// each scoped to its program's folders, and folders that are offered as items of their own elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/profile_places.h"
#include "scanner/catalogue.h"

namespace ferrywise::scanner {

class LeaveOut {
 public:
  LeaveOut() = default;
  // For a profile at `profile` in the installation at `root`, both as they lie now. `claimed` folders are left
  // out of every tree that holds them (a known folder kept inside OneDrive is offered on its own).
  LeaveOut(const Catalogue& catalogue, std::string profile, std::string root, std::vector<std::string> claimed = {});

  // True when the folder `path`, whose last element is `name`, is to be left behind.
  bool folder(std::string_view path, std::string_view name) const;
  // The same with the name's nameKey() already made.
  bool folderWithKey(std::string_view path, const std::string& key) const;

 private:
  struct Pattern {
    bool inRoot = false;
    std::vector<std::string> elements;  // nameKey()s; "*" within an element, "**" for any elements
  };
  void add(bool inRoot, std::string_view path);
  bool matches(const Pattern& pattern, std::string_view path) const;

  std::vector<Pattern> patterns_;
  std::unordered_map<std::string, std::vector<size_t>> byLast_;
  std::vector<size_t> wildLast_;
  std::string profile_;
  std::string root_;
  std::unordered_set<std::string> claimed_;
};

// What a move of the items of `profile` leaves behind: the catalogue's junk, and the profile's known folders
// that its hive says lie elsewhere (offered as items of their own). The installation's root is the one that
// holds the profile, or the system drive's for the running user's own profile.
LeaveOut leaveOutForSource(const platform::Platform& platform, std::string_view profile, bool live);
// The same with the profile's known folders already read (the source's hive is mounted once per operation).
LeaveOut leaveOutForSource(const platform::Platform& platform, std::string_view profile, bool live,
                           const std::vector<platform::KnownPlace>& knownFolders);

// True when `name` matches the glob `pattern` ("*" any run of characters), both already nameKey()s.
bool globMatches(std::string_view pattern, std::string_view name);

}  // namespace ferrywise::scanner
