// Folders turned into sized trees of selectable items, and the name test that keeps caches out of them.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "scanner/leave_out.h"
#include "scanner/model.h"

namespace ferrywise::scanner {

// Folders below this depth are summed as a whole instead of listed.
inline constexpr int kMaxTreeDepth = 10;

// True for browser caches and similar throw-away folders (and files) by name alone, compared case-blind and
// without spaces, underscores and hyphens ("Component CRX Cache" and "component_crx_cache" alike).
bool IsBrowserCacheFolder(std::string_view name);

// The tree of `path`: one node per subfolder holding bytes, sizes summed from the files below. Never fails;
// what cannot be read counts as empty. Selection paths are "AbsPath:<path>" when `absolute` is set, else
// relative to `base`. Folders below `path` that `leaveOut` names are left out with everything in them.
TreeItem buildDirectoryTreeSafe(const platform::FileSystem& files, std::string_view base, std::string_view path,
                                std::string_view label, std::string_view category, int depth, bool absolute,
                                const LeaveOut* leaveOut = nullptr);

// The group of the installation root's own, non-system folders; setup and driver leftovers are not offered.
TreeItem findRootCustomFolders(const platform::FileSystem& files, std::string_view root,
                               const LeaveOut* leaveOut = nullptr);

// The tree of a folder the user picked by hand.
TreeItem BuildCustomFolderTree(const platform::FileSystem& files, std::string_view path);

}  // namespace ferrywise::scanner
