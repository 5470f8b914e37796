// The page and its image, compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace ferrywise::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view content;
};

const std::vector<EmbeddedAsset>& embeddedAssets();

}  // namespace ferrywise::shell
