// JSON as every layer uses it: key order kept as written, and text that never throws on bad UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ferrywise {

using Json = nlohmann::ordered_json;

// Compact JSON text; text that is not valid UTF-8 (host file names can be) is replaced, never thrown on.
std::string toJsonText(const Json& json);

// False when arrays and objects in `text` nest deeper than `maxDepth`. Reads the text once without building
// anything, so a hostile body is refused before the parser spends memory on it.
bool jsonNestingWithin(std::string_view text, size_t maxDepth);

}  // namespace ferrywise
