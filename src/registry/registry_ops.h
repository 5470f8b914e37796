// Moving per-user registry keys as .reg files: mounting an old user hive, exporting a key of it, rewriting
// the export for the current user, importing .reg files, unmounting. All through the registry console tool.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ferrywise::registry {

// The name an old user hive is mounted under below HKEY_USERS.
inline constexpr const char* kMountName = "FerrywiseTemp";

Status LoadHive(const platform::Platform& platform, std::string_view hiveFile);
Status UnloadHive(const platform::Platform& platform);
// Exports `keyPath` (below the mounted hive's root) to `outFile`, then rewrites the file for the current
// user with the two profile folders.
Status ExportAppKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile,
                    std::string_view oldProfile, std::string_view newProfile);
Status ImportRegFile(const platform::Platform& platform, std::string_view path);
// The mount key made HKEY_CURRENT_USER, and the old profile folder made the new one in its three forms
// (as written, with backslashes doubled, with slashes).
std::string RemapRegContent(std::string_view text, std::string_view oldProfile, std::string_view newProfile);
// Reads a .reg file (UTF-16LE with its mark; without one UTF-8, else the ANSI code page), rewrites it with
// RemapRegContent and writes it back as the tool exports: UTF-16LE with the mark.
Status rewriteRegFile(const platform::Platform& platform, std::string_view path, std::string_view oldProfile,
                      std::string_view newProfile);

}  // namespace ferrywise::registry
