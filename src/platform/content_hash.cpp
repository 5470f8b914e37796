/*
 * Wraps XXH3-128 for data in memory, in pieces or in a file, and turns its hashes into fixed-width
 * hex and back. A file is fed piece by piece through ContentHasher, so its size does not matter to
 * memory.
 */
#include "platform/content_hash.h"

// Inlined: no library to link on any system, and the compiler sees the whole hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <vector>

#include "platform/file_store.h"

namespace ferrywise::platform {

// Journals write and read a line of these per file, so neither goes through printf or allocates per digit.
void appendHex64(std::string& out, uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[16];
  // Filled from the back, lowest digit first: 0x2f puts 'f' at 15, '2' at 14 and zeros before
  // them.
  for (int i = 15; i >= 0; --i) {
    text[i] = kDigits[value & 15];
    value >>= 4;
  }
  out.append(text, sizeof text);
}

std::optional<uint64_t> parseHex64(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // For a text ending in "2f" the value goes from 0 to 2, then to 2 * 16 + 15 = 47. Sixteen
    // digits fill 64 bits exactly, so nothing overflows.
    value = value << 4 | digit;
  }
  return value;
}

std::string ContentHash::hex() const {
  std::string text;
  text.reserve(32);
  appendHex64(text, high);
  appendHex64(text, low);
  return text;
}

std::optional<ContentHash> ContentHash::fromHex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto high = parseHex64(text.substr(0, 16));
  auto low = parseHex64(text.substr(16));
  if (!high || !low) return std::nullopt;
  return ContentHash{*high, *low};
}

struct ContentHasher::State {
  XXH3_state_t xxh;
};

// XXH3 needs this reset before the first update.
ContentHasher::ContentHasher() : state_(std::make_unique<State>()) { XXH3_128bits_reset(&state_->xxh); }
ContentHasher::~ContentHasher() = default;
// A moved-from hasher has no state: it may only be destroyed or assigned to.
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;

void ContentHasher::update(std::string_view data) { XXH3_128bits_update(&state_->xxh, data.data(), data.size()); }

ContentHash ContentHasher::digest() const {
  // Leaves the state as it was, so more data can follow.
  XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
  return ContentHash{hash.high64, hash.low64};
}

ContentHash hashOf(std::string_view data) {
  XXH128_hash_t hash = XXH3_128bits(data.data(), data.size());
  return ContentHash{hash.high64, hash.low64};
}

Result<ContentHash> hashFileContent(const ReadFile& file, int64_t* bytes) {
  std::vector<char> buffer(kCopyBufferSize * 4);
  return hashFileContent(file, buffer, bytes);
}

Result<ContentHash> hashFileContent(const ReadFile& file, std::span<char> buffer, int64_t* bytes) {
  ContentHasher hasher;
  int64_t offset = 0;
  for (;;) {
    auto got = file.readAt(offset, buffer);
    if (!got) return got.error();
    // Short reads are fine; only zero bytes mean the end.
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
    offset += static_cast<int64_t>(*got);
  }
  // Set only on success; after a read error the caller's value is unchanged.
  if (bytes) *bytes = offset;
  return hasher.digest();
}

}  // namespace ferrywise::platform
