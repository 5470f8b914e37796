// The folder listings behind the page's own file dialog.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "scanner/model.h"

namespace ferrywise::shell {

// {"path", "parent", "entries": [{"name", "path", "isDir", "size"}]}, folders first; the empty path lists
// the drives. An error when the folder cannot be listed.
Result<Json> listFolderForDialog(const platform::FileSystem& files, std::string_view path);

}  // namespace ferrywise::shell
