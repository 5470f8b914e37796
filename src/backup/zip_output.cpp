/*
 * Appends small pieces to a buffer and writes it out when the next piece would not fit; offset_
 * runs ahead of the file by what is still gathered.
 */
#include "backup/zip_output.h"

namespace ferrywise::backup::zip {
namespace {

constexpr size_t kOutputBuffer = 1 << 20;

}  // namespace

ArchiveOutput::ArchiveOutput(std::unique_ptr<platform::WriteFile> file, std::function<void(Error)> failed)
    : file_(std::move(file)), onFailure_(std::move(failed)) {}

void ArchiveOutput::emit(std::string_view data) {
  if (failed_) return;
  offset_ += data.size();
  if (buffer_.size() + data.size() <= kOutputBuffer) {
    buffer_.append(data);
    return;
  }
  flush();
  // The flush above keeps the bytes in order. A piece of 256 KiB or more skips the copy; a smaller
  // one starts the next buffer.
  if (data.size() >= kOutputBuffer / 4) {
    write(data);
  } else {
    buffer_.append(data);
  }
}

void ArchiveOutput::flush() {
  if (buffer_.empty() || failed_) return;
  write(buffer_);
  buffer_.clear();
}

void ArchiveOutput::write(std::string_view data) {
  if (auto failed = file_->write(data)) {
    failed_ = true;
    onFailure_(Error::wrap("ошибка записи архива: %w", *failed));
  }
}

}  // namespace ferrywise::backup::zip
