// A file store for tests in which one byte of a file written beside its target (an archive being written, a
// copy) reads back inverted, and which counts the openings of such files: a disk that gives back other bytes
// than it was handed, and a way to tell whether anything read them back at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_store.h"
#include "platform/forwarding_file_store.h"
#include "platform/win_path.h"

namespace ferrywise::testing {

class CorruptingFileStore final : public platform::ForwardingFileStore {
 public:
  explicit CorruptingFileStore(std::shared_ptr<const platform::FileStore> inner)
      : ForwardingFileStore(std::move(inner)) {}

  // Counted back from the end of the file, 1 being its last byte: the end stays where it is from one run to
  // the next where the beginning (a manifest with the time in it) may not. None: read as written.
  std::optional<uint64_t> flipBeforeEnd;
  mutable std::atomic<int> temporaryOpens{0};

  Result<std::unique_ptr<platform::ReadFile>> openRead(std::string_view path) const override {
    auto file = inner().openRead(path);
    if (!file || !platform::isTemporaryName(platform::baseName(path))) return file;
    ++temporaryOpens;
    auto info = (*file)->info();
    if (!flipBeforeEnd || !info || static_cast<uint64_t>(info->size) < *flipBeforeEnd) return file;
    uint64_t at = static_cast<uint64_t>(info->size) - *flipBeforeEnd;
    return std::unique_ptr<platform::ReadFile>(std::make_unique<Flipping>(std::move(*file), at));
  }

 private:
  class Flipping final : public platform::ReadFile {
   public:
    Flipping(std::unique_ptr<platform::ReadFile> inner, uint64_t at) : inner_(std::move(inner)), at_(at) {}
    Result<platform::FileInfo> info() const override { return inner_->info(); }
    Result<size_t> read(std::span<char> buffer) override {
      auto got = readAt(position_, buffer);
      if (got) position_ += static_cast<int64_t>(*got);
      return got;
    }
    Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override {
      auto got = inner_->readAt(offset, buffer);
      uint64_t start = static_cast<uint64_t>(offset);
      if (got && at_ >= start && at_ - start < *got) buffer[static_cast<size_t>(at_ - start)] ^= static_cast<char>(0xFF);
      return got;
    }

   private:
    std::unique_ptr<platform::ReadFile> inner_;
    uint64_t at_;
    int64_t position_ = 0;
  };
};

}  // namespace ferrywise::testing
