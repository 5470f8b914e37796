// Maps drive letters to host folders ("C=/;D=/mnt/old") and translates paths both ways.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::platform::posix {

class DriveMap {
 public:
  // Parses "C=/;D=/mnt/old"; an empty text maps C to the host root.
  static Result<DriveMap> parse(std::string_view text);

  // Drive letters in alphabetical order.
  std::vector<char> letters() const;
  // The host folder of a drive, or none when the letter is not mapped.
  std::optional<std::string> root(char letter) const;

  // The drive letter and the path's elements below the drive root, or none when the path is not on a
  // mapped drive. Handles the long-path prefix, mixed separators, "." and "..".
  struct Location {
    char letter = 0;
    std::vector<std::string> elements;
  };
  std::optional<Location> locate(std::string_view windowsPath) const;
  // The host path with the elements' exact case.
  std::optional<std::string> toHostPath(std::string_view windowsPath) const;
  // The Windows form of a host path, taken from the drive with the longest matching root.
  std::optional<std::string> toWindowsPath(std::string_view hostPath) const;

 private:
  std::array<std::optional<std::string>, 26> roots_;
};

}  // namespace ferrywise::platform::posix
