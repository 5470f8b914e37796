// A file store for tests that wraps a real one and fails where told: a disk that fills after so many bytes,
// a source that cannot be read, a write that lands changed, and renames into place that stop after so many,
// which a test cannot make the host do on demand.
#pragma once

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>

#include "platform/forwarding_file_store.h"
#include "platform/win_path.h"

namespace ferrywise::testing {

class FaultFileStore final : public platform::ForwardingFileStore {
 public:
  explicit FaultFileStore(std::shared_ptr<const platform::FileStore> inner) : ForwardingFileStore(std::move(inner)) {}

  std::map<std::string, size_t> spaceFor;  // file name -> bytes that fit before the disk is full
  std::set<std::string> unreadable;        // file names whose reads fail
  std::set<std::string> corrupted;         // file names whose written data lands with its first byte changed
  std::optional<int64_t> available;        // free bytes every volume reports, when set
  // Renames that succeed before every later one fails, as a run killed there leaves things.
  mutable std::atomic<long> renamesLeft{kUnlimited};
  static constexpr long kUnlimited = std::numeric_limits<long>::max();

  Result<std::unique_ptr<platform::ReadFile>> openRead(std::string_view path) const override {
    auto file = inner().openRead(path);
    if (!file || !unreadable.count(platform::baseName(path))) return file;
    return std::unique_ptr<platform::ReadFile>(std::make_unique<FailingRead>(std::move(*file)));
  }
  Result<std::unique_ptr<platform::WriteFile>> createOrTruncate(std::string_view path,
                                                                uint32_t permissions) const override {
    auto file = inner().createOrTruncate(path, permissions);
    auto limit = spaceFor.find(platform::baseName(path));
    if (!file || limit == spaceFor.end()) return file;
    return std::unique_ptr<platform::WriteFile>(std::make_unique<FillingWrite>(std::move(*file), limit->second));
  }
  // A file written beside its target fills the disk, or lands changed, as the target itself would.
  Result<Temporary> createBeside(std::string_view target, uint32_t permissions) const override {
    auto made = FileStore::createBeside(target, permissions);
    if (!made) return made;
    std::string name = platform::baseName(target);
    if (auto limit = spaceFor.find(name); limit != spaceFor.end()) {
      made->file = std::make_unique<FillingWrite>(std::move(made->file), limit->second);
    }
    if (corrupted.count(name)) made->file = std::make_unique<CorruptingWrite>(std::move(made->file));
    return made;
  }
  Result<int64_t> availableBytes(std::string_view path) const override {
    if (available) return *available;
    return inner().availableBytes(path);
  }
  Status rename(std::string_view from, std::string_view to) const override {
    if (renamesLeft.load() != kUnlimited && renamesLeft.fetch_sub(1) <= 0) {
      return Error("процесс остановлен", ErrorKind::Other);
    }
    return inner().rename(from, to);
  }

 private:
  class FailingRead final : public platform::ReadFile {
   public:
    explicit FailingRead(std::unique_ptr<platform::ReadFile> inner) : inner_(std::move(inner)) {}
    Result<platform::FileInfo> info() const override { return inner_->info(); }
    Result<size_t> read(std::span<char>) override { return Error("ошибка ввода-вывода", ErrorKind::Other, 5); }
    Result<size_t> readAt(int64_t, std::span<char>) const override {
      return Error("ошибка ввода-вывода", ErrorKind::Other, 5);
    }

   private:
    std::unique_ptr<platform::ReadFile> inner_;
  };

  // Changes the first byte written and reports success.
  class CorruptingWrite final : public platform::WriteFile {
   public:
    explicit CorruptingWrite(std::unique_ptr<platform::WriteFile> inner) : inner_(std::move(inner)) {}
    Status write(std::string_view data) override {
      if (changed_ || data.empty()) return inner_->write(data);
      changed_ = true;
      std::string copy(data);
      copy[0] = static_cast<char>(copy[0] ^ 0x20);
      return inner_->write(copy);
    }
    platform::ChunkCopy copyFrom(platform::ReadFile& source, std::span<char> buffer) override {
      return platform::copyThroughBuffer(source, *this, buffer);
    }
    Status flush() override { return inner_->flush(); }
    Status close() override { return inner_->close(); }

   private:
    std::unique_ptr<platform::WriteFile> inner_;
    bool changed_ = false;
  };

  // Writes what fits, as a disk does, then fails.
  class FillingWrite final : public platform::WriteFile {
   public:
    FillingWrite(std::unique_ptr<platform::WriteFile> inner, size_t room) : inner_(std::move(inner)), room_(room) {}
    Status write(std::string_view data) override {
      size_t fits = std::min(room_, data.size());
      if (fits > 0) {
        if (auto failed = inner_->write(data.substr(0, fits))) return failed;
        room_ -= fits;
      }
      if (fits < data.size()) return Error("недостаточно места на диске", ErrorKind::NoSpace, 28);
      return std::nullopt;
    }
    platform::ChunkCopy copyFrom(platform::ReadFile& source, std::span<char> buffer) override {
      return platform::copyThroughBuffer(source, *this, buffer);
    }
    Status flush() override { return inner_->flush(); }
    Status close() override { return inner_->close(); }

   private:
    std::unique_ptr<platform::WriteFile> inner_;
    size_t room_;
  };
};

}  // namespace ferrywise::testing
