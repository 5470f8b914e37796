// Ownership of a Win32 handle, so that every way out of a function closes it. Kept free of <windows.h>:
// a HANDLE is a pointer, and INVALID_HANDLE_VALUE is the pointer with every bit set.
#pragma once

#include <cstdint>
#include <utility>

namespace ferrywise::platform::win {

class Handle {
 public:
  Handle() = default;
  explicit Handle(void* handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // CreateFileW fails with INVALID_HANDLE_VALUE, most other functions with null; both are "no handle".
  bool valid() const { return handle_ != nullptr && handle_ != reinterpret_cast<void*>(~static_cast<uintptr_t>(0)); }
  explicit operator bool() const { return valid(); }
  void* get() const { return handle_; }
  void* release() { return std::exchange(handle_, nullptr); }
  // Closes the handle; true when there was none or it closed cleanly.
  bool reset();

 private:
  void* handle_ = nullptr;
};

}  // namespace ferrywise::platform::win
