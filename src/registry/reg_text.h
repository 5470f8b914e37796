// The .reg text codec under the registry package's name. It is defined in the platform library
// (platform/reg_text.h), because the POSIX registry tool's export and import are built on it and the
// platform library cannot depend on this package.
#pragma once

#include "platform/reg_text.h"

namespace ferrywise::registry {

using platform::decodeRegFileText;
using platform::encodeRegFileText;
using platform::parseRegText;
using platform::RegOperation;
using platform::RegOpKind;
using platform::RegScript;
using platform::regMultiStringData;
using platform::regStringData;
using platform::writeRegText;

}  // namespace ferrywise::registry
