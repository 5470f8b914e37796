// Archive entry names. One rule for the names an archive is written with and read back by: each element of a
// path keeps its text, except what Windows or ZIP tools cannot hold in a name (control characters,
// < > : " | ? *), which is written as %XX, so a key like "Vendor:Pro" packs and unpacks as itself.
#pragma once

#include <string>
#include <string_view>

namespace ferrywise::backup {

// A Windows path (backslashes or slashes) as an entry name: elements joined with "/", each encoded. A "%"
// is encoded only where it is followed by two hex digits, so older names with a plain "%" read the same.
std::string encodeEntryName(std::string_view path);
// An entry name with each %XX that encodeEntryName writes turned back into its character; "/" and "\" both
// separate elements and come out as "/". Any other "%" stays as it is.
std::string decodeEntryName(std::string_view name);

// The entry a registry key's export is packed as: "Registry/<last part of the key>.reg", the last part taken
// after the key's last "\" (a "/" inside it becomes "_") and encoded as above.
std::string registryEntryName(std::string_view keyPath);
// True for the names registryEntryName gives, with either separator after "Registry".
bool isRegistryEntryName(std::string_view name);
// True for a name that an archive keeps for itself, in any letter case: its manifest, or one a restore would
// take for a registry export.
bool isArchiveOwnName(std::string_view name);

// The `number`th name for a second entry that Windows would take for the first: "Docs/A (2).TXT" for
// "Docs/A.TXT", the number put before the last element's extension.
std::string numberedEntryName(std::string_view name, int number);

}  // namespace ferrywise::backup
