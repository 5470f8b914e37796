// Program names made comparable with folder names, and the AppData folders found by them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "scanner/model.h"

namespace ferrywise::scanner {

// Russian letters (lower case) to Latin text; "1с" (digit one, Cyrillic es) becomes "1c" first.
std::string transliterate(std::string_view text);
// Lower case (full Unicode), transliterated, then only "a"-"z" and "0"-"9" kept; possibly empty.
std::string normalizeAppName(std::string_view name);
// The product a display name names, normalised: without what is in brackets, trailing versions and machine
// words ("7-Zip 23.01 (x64)" and "7-Zip" are one product).
std::string productKey(std::string_view name);
// True for folder names never matched to a program: system, temporary and developer-tool caches.
bool isSystemOrDevCacheDir(std::string_view name);

// The AppData folders (Roaming, then Local; first level and one level below) whose normalised names match
// `normalizedName`, as relative "appdata" trees holding at least one byte. `programName` is not used.
std::vector<TreeItem> findMatchingAppDataDirsStrict(const platform::FileSystem& files, std::string_view profile,
                                                    std::string_view programName, std::string_view normalizedName);
// The AppData folders of exactly these names (Roaming, then Local; names in the order given).
std::vector<TreeItem> findExactAppDataDirs(const platform::FileSystem& files, std::string_view profile,
                                           const std::vector<std::string>& names);

}  // namespace ferrywise::scanner
