// What App needs of the desktop shell: events to the page and the three file dialogs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace ferrywise::app {

struct FileFilter {
  std::string displayName;
  std::string pattern;
};

struct DialogRequest {
  std::string title;
  std::string defaultDirectory;
  std::string defaultFilename;
  std::vector<FileFilter> filters;
};

class ShellContext {
 public:
  virtual ~ShellContext() = default;

  // Delivers one payload to the page's handlers for `name`; never waits for the page.
  virtual void sendEvent(std::string_view name, const nlohmann::ordered_json& payload) = 0;
  // Each returns the chosen path, empty text when the user cancels, or the dialog's error.
  virtual Result<std::string> openFileDialog(const DialogRequest& request) = 0;
  virtual Result<std::string> saveFileDialog(const DialogRequest& request) = 0;
  virtual Result<std::string> openFolderDialog(const DialogRequest& request) = 0;
  // The origin the page is served from, such as "http://127.0.0.1:5000".
  virtual std::string pageOrigin() const = 0;
  // The secret the page holds; side channels to the page ask for it too.
  virtual std::string sessionToken() const = 0;
};

}  // namespace ferrywise::app
