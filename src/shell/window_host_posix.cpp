/*
 * Settles on POSIX systems what a browser window needs before it starts: a program to run, a
 * display, a profile folder of its own and whether the sandbox has to be off.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/posix/posix_process.h"
#include "shell/window_launcher.h"

namespace ferrywise::shell {

std::optional<std::string> findAppModeBrowser() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"}) {
    if (auto found = platform::posix::findProgramOnPath(name)) return found;
  }
  return std::nullopt;
}

bool displayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  return (x11 && *x11) || (wayland && *wayland);
}

Result<std::string> createWindowProfileFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ferrywise-window-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in the string's own buffer, so on success
  // `pattern` already holds the path of the new folder, open to this user alone.
  if (!mkdtemp(pattern.data())) return Error("не удалось создать папку профиля окна");
  return pattern;
}

void removeWindowProfileFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bool browserNeedsNoSandbox() { return geteuid() == 0; }

}  // namespace ferrywise::shell
