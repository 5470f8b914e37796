// Ownership of what libhivex hands out: malloc'ed arrays and strings, and open hive handles.
#pragma once

#include <hivex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ferrywise::platform::posix {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct HiveCloser {
  void operator()(hive_h* hive) const { hivex_close(hive); }
};
using HiveHandle = std::unique_ptr<hive_h, HiveCloser>;

// A hive may hold any 32-bit value type, but libhivex passes types as hive_type, whose range ends at 11:
// loading another number through the enum is undefined, so types cross as raw bits.
static_assert(sizeof(hive_type) == sizeof(uint32_t));

inline uint32_t rawType(const hive_type& type) {
  uint32_t raw = 0;
  std::memcpy(&raw, &type, sizeof raw);
  return raw;
}

inline void setRawType(hive_type& type, uint32_t raw) { std::memcpy(&type, &raw, sizeof raw); }

// The value's data and its type as raw bits; null data when it cannot be read.
inline Owned<char> valueData(hive_h* hive, hive_value_h value, uint32_t& type, size_t& length) {
  hive_type stored;
  std::memset(&stored, 0, sizeof stored);
  Owned<char> data(hivex_value_value(hive, value, &stored, &length));
  type = rawType(stored);
  return data;
}

}  // namespace ferrywise::platform::posix
