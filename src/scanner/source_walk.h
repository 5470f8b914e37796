// The walk over a folder item's files that a transfer moves and a LAN server serves.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "scanner/leave_out.h"

namespace ferrywise::scanner {

// What a link to a file below the walked folder is: a file of the user's own (a move on this PC), or a
// name for a place the walk may not reach (a sender serving another PC, whose links may lead anywhere).
enum class FileLinks { AsFiles, LeftOut };

// Calls `onFile` with every file below `folder`, depth first, entries in lexical order. Folders named like a
// browser cache are left out, `folder` itself included; unreadable entries are passed over; links to folders
// are not followed, links to files are as `fileLinks` says. `folder` itself may be a link to a folder. Folders
// below `folder` that `leaveOut` names stay behind. Stops as soon as `cancelled` answers true.
void walkSourceFolder(const platform::FileSystem& files, std::string_view folder,
                      const std::function<bool()>& cancelled, const std::function<void(const std::string&)>& onFile,
                      const LeaveOut* leaveOut = nullptr, FileLinks fileLinks = FileLinks::AsFiles);

// `path` (a file below `folder`, both clean) relative to `folder`.
std::string pathBelow(std::string_view folder, std::string_view path);

}  // namespace ferrywise::scanner
