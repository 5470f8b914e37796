// A file system for tests that wraps a real one and fails where told: what a root-run test cannot make the
// host refuse (an unreadable folder) and what races make rare (a file gone between listing and status).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "platform/win_path.h"

namespace ferrywise::testing {

class FaultFileSystem final : public platform::FileSystem {
 public:
  explicit FaultFileSystem(std::shared_ptr<const platform::FileSystem> inner) : inner_(std::move(inner)) {}

  std::set<std::string> unlistable;
  std::set<std::string> vanishing;  // file names
  std::set<std::string> unsized;    // file names whose size the listing lacks but a status query gives

  Result<std::vector<platform::DirEntry>> listDirectory(std::string_view path) const override {
    if (unlistable.count(std::string(path))) return Error("отказано в доступе", ErrorKind::AccessDenied);
    auto entries = inner_->listDirectory(path);
    if (!entries) return entries;
    for (auto& entry : *entries) {
      if (vanishing.count(entry.name) || unsized.count(entry.name)) entry.sizeKnown = false;
    }
    return entries;
  }
  Result<platform::FileStatus> linkStatus(std::string_view path) const override { return check(path, false); }
  Result<platform::FileStatus> status(std::string_view path) const override { return check(path, true); }

 private:
  Result<platform::FileStatus> check(std::string_view path, bool follow) const {
    if (vanishing.count(platform::baseName(path))) return Error("не удается найти указанный файл", ErrorKind::NotFound);
    return follow ? inner_->status(path) : inner_->linkStatus(path);
  }
  std::shared_ptr<const platform::FileSystem> inner_;
};

}  // namespace ferrywise::testing
