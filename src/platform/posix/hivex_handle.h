// Ownership of what libhivex hands out: malloc'ed arrays and strings, and open hive handles.
#pragma once

#include <hivex.h>

#include <cstdlib>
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

}  // namespace ferrywise::platform::posix
