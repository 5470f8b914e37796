// The real files kept beside the checkout (shared/realdata), for the optional tests that read them in place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace ferrywise::testing {

// <checkout>/../shared/realdata/<sub>; an empty path when FERRYWISE_SKIP_REALDATA is set. The sanitizer run
// sets it: the plain run reads the same files, and under the sanitizers that takes minutes.
inline std::filesystem::path realdataPath(std::string_view sub) {
  if (std::getenv("FERRYWISE_SKIP_REALDATA")) return {};
  std::filesystem::path checkout = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return checkout.parent_path() / "shared" / "realdata" / sub;
}

}  // namespace ferrywise::testing
