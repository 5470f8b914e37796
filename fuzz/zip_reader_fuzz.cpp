// libFuzzer target for the ZIP reader, which reads archives from outside. Besides "never crashes, hangs or
// allocates beyond the input", it checks the reader's promises: an entry never yields more than its
// declared size, entries share no data (so all of them together yield no more than Deflate can make of
// the input), and every refusal carries a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backup/zip_reader.h"

namespace {

using ferrywise::Error;
using ferrywise::Result;
using ferrywise::platform::FileInfo;
using ferrywise::platform::ReadFile;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The fuzzer's input as an archive file, without a copy.
class InputFile final : public ReadFile {
 public:
  explicit InputFile(std::string_view bytes) : bytes_(bytes) {}
  Result<FileInfo> info() const override {
    FileInfo info;
    info.size = static_cast<int64_t>(bytes_.size());
    return info;
  }
  Result<size_t> read(std::span<char>) override { return Error("не поддерживается"); }
  Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override {
    check(offset >= 0);
    if (static_cast<uint64_t>(offset) >= bytes_.size()) return size_t{0};
    size_t take = std::min(buffer.size(), bytes_.size() - static_cast<size_t>(offset));
    std::copy_n(bytes_.data() + offset, take, buffer.data());
    return take;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reader = ferrywise::backup::zip::ZipReader::open(std::make_shared<InputFile>(bytes));
  if (!reader) {
    check(!reader.error().message().empty());
    return 0;
  }
  // Deflate makes at most 1032 bytes of one (258 per match of two one-bit codes).
  constexpr uint64_t kMostExpansion = 1032;
  uint64_t total = 0;
  char buffer[16384];
  for (size_t i = 0; i < (*reader)->entries().size(); ++i) {
    // The password of the seed archives, so that the fuzzer gets past the verification value.
    auto stream = (*reader)->openEntry(i, "password");
    if (!stream) {
      check(!stream.error().message().empty());
      continue;
    }
    uint64_t declared = (*reader)->entries()[i].uncompressedSize;
    uint64_t delivered = 0;
    for (;;) {
      auto got = (*stream)->read(buffer);
      if (!got) {
        check(!got.error().message().empty());
        break;
      }
      if (*got == 0) break;
      delivered += *got;
      total += *got;
      check(delivered <= declared);
      check(total <= kMostExpansion * size);
    }
  }
  return 0;
}
