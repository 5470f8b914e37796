// A file store that hands every call to another one; wrappers override only what they change.
#pragma once

#include <memory>

#include "platform/file_store.h"

namespace ferrywise::platform {

class ForwardingFileStore : public FileStore {
 public:
  explicit ForwardingFileStore(std::shared_ptr<const FileStore> inner) : inner_(std::move(inner)) {}

  Result<std::unique_ptr<ReadFile>> openRead(std::string_view path) const override { return inner_->openRead(path); }
  Result<std::unique_ptr<ReadFile>> openReadNoFollow(std::string_view path) const override {
    return inner_->openReadNoFollow(path);
  }
  Result<FileIdentity> identity(std::string_view path) const override { return inner_->identity(path); }
  Result<FileInfo> infoOf(std::string_view path) const override { return inner_->infoOf(path); }
  Status createDirectories(std::string_view path) const override { return inner_->createDirectories(path); }
  Result<std::unique_ptr<WriteFile>> createOrTruncate(std::string_view path, uint32_t permissions) const override {
    return inner_->createOrTruncate(path, permissions);
  }
  Status setTimes(std::string_view path, int64_t accessNs, int64_t modifiedNs) const override {
    return inner_->setTimes(path, accessNs, modifiedNs);
  }
  Status remove(std::string_view path) const override { return inner_->remove(path); }
  Status rename(std::string_view from, std::string_view to) const override { return inner_->rename(from, to); }
  Result<int64_t> availableBytes(std::string_view path) const override { return inner_->availableBytes(path); }
  Result<std::string> createPrivateDirectory(std::string_view parent, std::string_view prefix) const override {
    return inner_->createPrivateDirectory(parent, prefix);
  }
  // createBeside is not forwarded: its default creates through this store's createOrTruncate.
  Status flushVolumesOf(const std::vector<std::string>& paths) const override {
    return inner_->flushVolumesOf(paths);
  }
  Result<bool> staysInside(std::string_view base, std::string_view path) const override {
    return inner_->staysInside(base, path);
  }

 protected:
  const FileStore& inner() const { return *inner_; }

 private:
  // Must not be null: the forwarded calls dereference it without a check.
  std::shared_ptr<const FileStore> inner_;
};

}  // namespace ferrywise::platform
