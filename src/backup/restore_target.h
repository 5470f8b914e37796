// Where each entry of an archive is unpacked to. Archives come from outside, so a name that would leave the
// places a restore may write to gets no target at all.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::backup {

// Where an absolute path recorded by an archive of an old installation lies on this system: a path inside a
// folder whose name begins with "windows.old" moves to the same place below the system drive.
std::string sanitizeAbsPathForRestore(std::string_view path, std::string_view systemDrive);

// Last path element -> absolute folder or file, from the manifest's "AbsPath:" elements; a later element
// with the same last element replaces an earlier one. An empty place marks a location that is refused: inside
// the system folder, where only the hosts file may be restored.
using AbsoluteLocations = std::map<std::string, std::string>;

AbsoluteLocations absoluteLocationsOf(const std::vector<std::string>& fileEntries, std::string_view systemDrive);

// Where a file entry goes, and the folder it must stay inside: no element between that folder and the
// target may be a link that leads elsewhere.
struct Placement {
  std::string target;
  std::string within;
};

// The place of a file entry (its name decoded as entry_names.h says): below the absolute location its first
// element names, or below the target profile, where leading ".." elements may climb as far as the profile's
// drive root. An error for a name that is absolute, names a drive or a stream, holds what Windows cannot
// name, is empty, climbs further, or lies in a refused location.
Result<Placement> placeEntry(std::string_view entryName, const AbsoluteLocations& locations,
                             std::string_view targetProfile);
// placeEntry's target alone.
std::optional<std::string> restoreTargetOf(std::string_view entryName, const AbsoluteLocations& locations,
                                           std::string_view targetProfile);

// The file name a registry entry ("Registry/App.reg") is unpacked under: "Ferrywise_App.reg". No value when
// the last element is not a plain file name.
std::optional<std::string> registryFileNameOf(std::string_view entryName);

}  // namespace ferrywise::backup
