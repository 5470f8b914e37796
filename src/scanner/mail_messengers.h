// The mail clients group (Outlook, Thunderbird and its portable copies) and the messengers group.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "scanner/model.h"
#include "scanner/scan_context.h"

namespace ferrywise::scanner {

// Outlook's data and keys, Thunderbird's profiles and the other mail programs of the catalogue.
TreeItem findEmailClients(const ScanContext& context);
// One node per messenger of the catalogue whose data the profile holds, in the catalogue's order.
TreeItem findMessengers(const ScanContext& context);

}  // namespace ferrywise::scanner
