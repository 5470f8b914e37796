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

enum class JsonBounds { Within, TooDeep, TooManyValues };

// Whether arrays and objects in `text` nest at most `maxDepth` deep and it holds at most `maxValues` values
// (object keys count as values). Reads the text once and builds nothing, so a hostile body is refused before
// a parser spends memory on it: a parsed value costs tens of bytes, however few bytes its text has.
JsonBounds checkJsonBounds(std::string_view text, size_t maxDepth, size_t maxValues);

}  // namespace ferrywise
