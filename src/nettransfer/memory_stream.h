// A frame stream over memory: reads come from a fixed text, writes collect in another. Frames can be built
// and parsed with it without a connection.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "nettransfer/frames.h"

namespace ferrywise::nettransfer {

class MemoryStream final : public FrameStream {
 public:
  explicit MemoryStream(std::string_view input = {}) : input_(input) {}

  // Short of data, it hands out what is left and fails, as a connection closed mid-frame does.
  Status readExact(std::span<char> buffer) override {
    size_t take = std::min(buffer.size(), input_.size() - position_);
    std::copy_n(input_.data() + position_, take, buffer.data());
    position_ += take;
    if (take < buffer.size()) return Error("неожиданный конец потока");
    return std::nullopt;
  }

  Status write(std::string_view bytes) override {
    written_.append(bytes);
    return std::nullopt;
  }

  size_t consumed() const { return position_; }
  const std::string& written() const { return written_; }

 private:
  std::string input_;
  size_t position_ = 0;
  std::string written_;
};

}  // namespace ferrywise::nettransfer
