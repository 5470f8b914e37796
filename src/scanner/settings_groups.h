// The developer dot-files group, the games group and the Windows system settings group.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "scanner/model.h"
#include "scanner/scan_context.h"

namespace ferrywise::scanner {

// Each returns its group even without children.
// The profile's dot-files and dot-folders (package caches left behind) and the developer programs of the
// catalogue.
TreeItem findDevEnvironmentItems(const ScanContext& context);
// Game saves (My Games, Saved Games, AppData\LocalLow\<studio>, AppData\Local\<game>\Saved) and the game
// platforms of the catalogue.
TreeItem findGamingPlatforms(const ScanContext& context);
// The hosts file, the Windows settings and VPN configurations of the catalogue, and their registry keys.
TreeItem findSystemSettings(const ScanContext& context);

}  // namespace ferrywise::scanner
