/*
 * Closes the held handle at most once and leaves null behind even when CloseHandle fails.
 */
#include "platform/win/win_handle.h"

#include <windows.h>

namespace ferrywise::platform::win {

bool Handle::reset() {
  if (!valid()) {
    handle_ = nullptr;
    return true;
  }
  bool closed = CloseHandle(handle_) != 0;
  handle_ = nullptr;
  return closed;
}

}  // namespace ferrywise::platform::win
