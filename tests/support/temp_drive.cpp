/*
 * Gives each test a uniquely named host folder, removed with the object. The writing helpers
 * resolve paths through hostPath and create missing parent folders, and fileSystem exposes the
 * folder as a drive by parsing the text that mapping produces.
 */
#include "support/temp_drive.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ferrywise::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the X characters in place, so `pattern` holds the real folder name afterwards.
TempDrive::TempDrive() {
  std::string pattern = (fs::temp_directory_path() / "ferrywise-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  // Unreadable folders made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Access is added before the iterator moves on, so it can then enter the folder. Links are
    // skipped because permissions follows them and could change a folder outside the drive.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

std::string TempDrive::hostPath(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

void TempDrive::makeDir(std::string_view relative) const { fs::create_directories(hostPath(relative)); }

void TempDrive::writeFile(std::string_view relative, size_t bytes) const {
  writeText(relative, std::string(bytes, 'x'));
}

void TempDrive::writeText(std::string_view relative, std::string_view text) const {
  fs::path path = hostPath(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The target is stored as given and need not exist; a relative one resolves from the link's own
// folder, not the drive's root.
void TempDrive::symlink(std::string_view target, std::string_view relative) const {
  fs::path path = hostPath(relative);
  fs::create_directories(path.parent_path());
  fs::create_symlink(std::string(target), path);
}

std::string TempDrive::mapping(char letter) const { return std::string(1, letter) + "=" + root_; }

// `letter` must be one DriveMap accepts, since the parse result is used unchecked.
std::shared_ptr<platform::posix::PosixFileSystem> TempDrive::fileSystem(char letter) const {
  auto drives = platform::posix::DriveMap::parse(mapping(letter));
  return std::make_shared<platform::posix::PosixFileSystem>(*drives);
}

}  // namespace ferrywise::testing
