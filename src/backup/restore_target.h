// Where each entry of an archive is unpacked to. Archives come from outside, so a name that would leave the
// places a restore may write to gets no target at all.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrywise::backup {

// Last path element -> absolute folder or file, from the manifest's "AbsPath:" elements; a later element
// with the same last element replaces an earlier one.
using AbsoluteLocations = std::map<std::string, std::string>;

AbsoluteLocations absoluteLocationsOf(const std::vector<std::string>& fileEntries, std::string_view systemDrive);

// The target of a file entry: below the absolute location its first element names, or below the target
// profile, where leading ".." elements may climb as far as the profile's drive root. No value for a name
// that is absolute, names a drive or a stream (a colon), holds a NUL, is empty, or climbs further.
std::optional<std::string> restoreTargetOf(std::string_view entryName, const AbsoluteLocations& locations,
                                           std::string_view targetProfile);

// The file name a registry entry ("Registry/App.reg") is unpacked under: "Ferrywise_App.reg". No value when
// the last element is not a plain file name.
std::optional<std::string> registryFileNameOf(std::string_view entryName);

}  // namespace ferrywise::backup
