// Moving per-user registry keys as .reg files: mounting an old user hive, exporting a key of it, rewriting
// the export for the current user, importing .reg files, unmounting. All through the registry console tool.
#pragma once

#include <functional>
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
// Exports `keyPath` of a profile's registry into `outFile`, rewritten by `rewrites` (none: as the tool wrote
// it), and runs `use` while the file exists. The registry is the running user's own HKCU when `live`, else the
// profile's NTUSER.DAT, mounted for this call only; only a hive this call mounted is read, since a mount someone
// else left under the name holds another user's keys.
Status withProfileKeyExport(const platform::Platform& platform, std::string_view profile, bool live,
                            std::string_view keyPath, std::string_view outFile,
                            const std::vector<PathRewrite>& rewrites, const std::function<Status()>& use);
// The mount key made HKEY_CURRENT_USER, and the old profile folder made the new one in its three forms
// (as written, with backslashes doubled, with slashes), found case-blind as Windows reads paths (c:\users\anna
// and C:\USERS\ANNA are C:\Users\Anna). A folder is rewritten only where its name ends: at
// the end of the text or before a separator, a quote, ";", ",", a character no file name holds or a line
// end, so C:\Users\Anna leaves C:\Users\Annabel alone. String data written as hex (hex(1), hex(2),
// hex(7): UTF-16LE) is decoded, rewritten and written back wrapped as the registry editor wraps it; the
// hex of an old-format (REGEDIT4) file holds ANSI text and is left alone.
std::string RemapRegContent(std::string_view text, std::string_view oldProfile, std::string_view newProfile);
// The same for several folders at once, in one pass over the text: where forms of two folders could match,
// the longest wins, and text already put in is never rewritten again (a new folder may contain an old one).
// A rewrite whose folders are empty or equal but for case is left out.
std::string RemapRegContent(std::string_view text, const std::vector<PathRewrite>& rewrites);

// What of a .reg text may be imported.
struct FilteredRegContent {
  std::string text;                      // the header, comments and the kept sections, as they stood
  std::vector<std::string> droppedKeys;  // the key of every dropped section (without a deletion's "-"), once each
};
// Keeps the sections of `text` (.reg text as UTF-8, already remapped to HKEY_CURRENT_USER) whose key is
// HKEY_CURRENT_USER\<allowed> or below it for one of `allowedKeys` (key paths below HKEY_CURRENT_USER such as
// Software\Vendor, the "Registry:" rows of a selection without their prefix); elements compare case-blind.
// Every other section goes with its values, deletions ([-key]) included; so does anything before the first
// section but the header, blank lines and comments. Any line starting with "[" counts as a key line, even
// inside what another reader might take for continued data, so nothing hides a key from the check. A key
// with an empty, "." or ".." element below the allowed key is dropped. An empty allowed key allows nothing.
FilteredRegContent FilterRegContent(std::string_view text, const std::vector<std::string>& allowedKeys);

// Keeps only the sections FilterRegContent keeps of the .reg file at `path` (read as rewriteRegFile reads it),
// writing it back only when one was dropped; gives the dropped keys.
Result<std::vector<std::string>> filterRegFile(const platform::Platform& platform, std::string_view path,
                                               const std::vector<std::string>& allowedKeys);

// Reads a .reg file (UTF-16LE with its mark; without one UTF-8, else the ANSI code page), rewrites it with
// RemapRegContent and writes it back as the tool exports: UTF-16LE with the mark.
Status rewriteRegFile(const platform::Platform& platform, std::string_view path, std::string_view oldProfile,
                      std::string_view newProfile);
Status rewriteRegFile(const platform::Platform& platform, std::string_view path,
                      const std::vector<PathRewrite>& rewrites);

}  // namespace ferrywise::registry
