// The real files kept beside the checkout (shared/realdata), for the optional tests that read them in place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace ferrywise::testing {

// <checkout>/../shared/realdata/<sub>; an empty path when FERRYWISE_SKIP_REALDATA is set. The sanitizer run
// sets it: the plain run reads the same files, and under the sanitizers that takes minutes. The build names
// the folder in FERRYWISE_REALDATA for the tests it registers: __FILE__ is relative when the compiler cache
// rewrites the checkout's paths, and then says nothing of where the checkout is.
inline std::filesystem::path realdataPath(std::string_view sub) {
  if (std::getenv("FERRYWISE_SKIP_REALDATA")) return {};
  if (const char* folder = std::getenv("FERRYWISE_REALDATA"); folder && *folder) {
    return std::filesystem::path(folder) / sub;
  }
  std::filesystem::path checkout = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return checkout.parent_path() / "shared" / "realdata" / sub;
}

}  // namespace ferrywise::testing
