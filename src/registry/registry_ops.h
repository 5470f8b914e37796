// Moving per-user registry keys as .reg files: mounting an old user hive, exporting a key of it, rewriting
// the export for the current user, importing .reg files, unmounting. All through the registry console tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ferrywise::registry {

// The name an old user hive is mounted under below HKEY_USERS.
inline constexpr const char* kMountName = "FerrywiseTemp";

// A profile folder as an export names it, and the folder that takes its place.
struct PathRewrite {
  std::string from;
  std::string to;
};

Status LoadHive(const platform::Platform& platform, std::string_view hiveFile);
Status UnloadHive(const platform::Platform& platform);
// Exports `keyPath` (below the mounted hive's root) to `outFile`, then rewrites the file for the current
// user with the two profile folders.
Status ExportAppKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile,
                    std::string_view oldProfile, std::string_view newProfile);
Status ExportAppKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile,
                    const std::vector<PathRewrite>& rewrites);
// Exports `keyPath` of the running user's own registry (HKCU) to `outFile`, as the tool writes it.
Status ExportCurrentUserKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile);
Status ImportRegFile(const platform::Platform& platform, std::string_view path);
// The mount key made HKEY_CURRENT_USER, and the old profile folder made the new one in its three forms
// (as written, with backslashes doubled, with slashes).
std::string RemapRegContent(std::string_view text, std::string_view oldProfile, std::string_view newProfile);
// The same for several folders at once, in one pass over the text: where forms of two folders could match,
// the longest wins, and text already put in is never rewritten again (a new folder may contain an old one).
// A rewrite whose folders are empty or equal but for case is left out.
std::string RemapRegContent(std::string_view text, const std::vector<PathRewrite>& rewrites);
// Reads a .reg file (UTF-16LE with its mark; without one UTF-8, else the ANSI code page), rewrites it with
// RemapRegContent and writes it back as the tool exports: UTF-16LE with the mark.
Status rewriteRegFile(const platform::Platform& platform, std::string_view path, std::string_view oldProfile,
                      std::string_view newProfile);
Status rewriteRegFile(const platform::Platform& platform, std::string_view path,
                      const std::vector<PathRewrite>& rewrites);

}  // namespace ferrywise::registry
