// The mail clients group (Outlook, Thunderbird and its portable copies) and the messengers group.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "scanner/model.h"

namespace ferrywise::scanner {

// The group, possibly without children; `live` is not used.
TreeItem findEmailClients(const platform::FileSystem& files, std::string_view profile, std::string_view root, bool live,
                          bool hasHive);
TreeItem findMessengers(const platform::FileSystem& files, std::string_view profile);

}  // namespace ferrywise::scanner
