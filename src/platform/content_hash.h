// The hash a file's content is checked by: XXH3-128, fast enough to run on every byte a copy moves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::platform {

class ReadFile;

struct ContentHash {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const ContentHash&) const = default;

  // 32 lowercase hex digits, high half first (the canonical form).
  std::string hex() const;
  static std::optional<ContentHash> fromHex(std::string_view text);
};

// Appends the 16 lowercase hex digits of `value`, most significant first.
void appendHex64(std::string& out, uint64_t value);
// Reads exactly 16 lowercase hex digits.
std::optional<uint64_t> parseHex64(std::string_view text);

// Hashes data given in pieces; the result is that of the pieces joined.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;

  void update(std::string_view data);
  ContentHash digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

ContentHash hashOf(std::string_view data);

// Reads the file from its start to its end and hashes what it reads, with its own buffer; `bytes` (when
// given) receives how many bytes it read.
Result<ContentHash> hashFileContent(const ReadFile& file, int64_t* bytes = nullptr);
// The same through the caller's buffer: one kept by a worker spares a large allocation per file, which costs
// more than reading a small one.
Result<ContentHash> hashFileContent(const ReadFile& file, std::span<char> buffer, int64_t* bytes = nullptr);

}  // namespace ferrywise::platform
