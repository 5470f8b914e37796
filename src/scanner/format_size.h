#pragma once

#include <cstdint>
#include <string>

namespace ferrywise::scanner {

// "0 B", "1023 B", "1.5 KB", "1024.0 MB": the unit is chosen on the whole quotient, then rounded.
std::string formatSize(int64_t bytes);

}  // namespace ferrywise::scanner
