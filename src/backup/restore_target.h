// Where each entry of an archive is unpacked to. Archives come from outside, so a name that would leave the
// places a restore may write to gets no target at all.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/profile_places.h"

namespace ferrywise::backup {

// Where a restore into `targetProfile` places what an archive names by absolute paths: the archive's old profile
// (C:\Users\<old user>, when `oldUser` is a plain name) and other users' profiles in the target profile, each known
// folder of those in the target profile's own (`targetKnownFolders`: where they are), an old installation's
// root (a "Windows.old" folder) on the system drive; anything else where it is.
platform::ProfilePlaces restorePlaces(std::string_view targetProfile, std::string_view oldUser,
                                      std::string_view systemDrive,
                                      std::vector<platform::KnownPlace> targetKnownFolders = {});

// Last path element, as the manifest's "AbsPath:" element names it -> the absolute folder or file it is placed
// at by `places`; a later element with the same last element replaces an earlier one. A known folder of the target
// profile that is not where it usually is has its name lead there too, unless an element took the name. An
// empty place marks a location that is refused: inside the system folder, where only the hosts file may be
// restored.
using AbsoluteLocations = std::map<std::string, std::string>;

AbsoluteLocations absoluteLocationsOf(const std::vector<std::string>& fileEntries, const platform::ProfilePlaces& places);

// Where a file entry goes, and the folder it must stay inside: no element between that folder and the
// target may be a link that leads elsewhere.
struct Placement {
  std::string target;
  std::string within;
};

// The place of a file entry (its name decoded as entry_names.h says): below the absolute location its first
// element names (a location that is the target profile itself places the rest as the profile's own), or below
// the target profile, where leading ".." elements may climb as far as the profile's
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
