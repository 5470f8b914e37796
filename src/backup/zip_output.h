// The archive file behind a buffer: the many small records and entries of an archive are gathered into
// writes of about 1 MiB, while a large piece goes straight through once what is gathered before it is out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_store.h"

namespace ferrywise::backup::zip {

class ArchiveOutput {
 public:
  // `failed` hears of a write that fails; what is emitted after it is dropped.
  ArchiveOutput(std::unique_ptr<platform::WriteFile> file, std::function<void(Error)> failed);

  bool isOpen() const { return file_ != nullptr; }
  bool failed() const { return failed_; }
  // Where the next byte emitted goes in the archive.
  uint64_t offset() const { return offset_; }

  void emit(std::string_view data);
  // Writes out what is gathered.
  void flush();
  // The file's own flush and close.
  Status flushFile() { return file_->flush(); }
  Status closeFile() { return file_->close(); }

 private:
  void write(std::string_view data);

  std::unique_ptr<platform::WriteFile> file_;
  const std::function<void(Error)> onFailure_;
  uint64_t offset_ = 0;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace ferrywise::backup::zip
