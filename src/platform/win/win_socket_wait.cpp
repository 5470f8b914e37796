#include <winsock2.h>

#include "platform/socket_wait.h"

namespace ferrywise::platform {

SocketWait waitForSocket(NativeSocket socket, SocketEvent event, int timeoutMs) {
  SocketWait result;
  WSAPOLLFD watch{};
  watch.fd = static_cast<SOCKET>(socket);
  watch.events = event == SocketEvent::Readable ? POLLRDNORM : POLLWRNORM;
  int slice = timeoutMs < 0 || timeoutMs > kSocketWakeSliceMs ? kSocketWakeSliceMs : timeoutMs;
  int ready = ::WSAPoll(&watch, 1, slice);
  if (ready == SOCKET_ERROR) {
    int code = ::WSAGetLastError();
    if (code != WSAEINTR) result.error = std::error_code(code, std::system_category());
    return result;
  }
  result.ready = ready > 0;
  result.hungUp = (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  return result;
}

std::error_code shutdownSocket(NativeSocket socket) {
  if (static_cast<SOCKET>(socket) == INVALID_SOCKET) return {};
  if (::shutdown(static_cast<SOCKET>(socket), SD_BOTH) == 0) return {};
  int code = ::WSAGetLastError();
  if (code == WSAENOTCONN) return {};
  return std::error_code(code, std::system_category());
}

void wakeListener(NativeSocket) {
  // Nothing wakes a wait on a listening socket short of closing it under its owner; the waiter looks at
  // its stop flag every kListenerWakeMs instead.
}

}  // namespace ferrywise::platform
