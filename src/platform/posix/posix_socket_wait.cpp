/*
 * Waits on one socket with poll and shuts sockets down to wake such waits, passing failures back
 * as error codes, except in wakeListener, which drops them.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_wait.h"

namespace ferrywise::platform {

SocketWait waitForSocket(NativeSocket socket, SocketEvent event, int timeoutMs) {
  SocketWait result;
  pollfd watch{socket, static_cast<short>(event == SocketEvent::Readable ? POLLIN : POLLOUT), 0};
  int ready = ::poll(&watch, 1, timeoutMs);
  if (ready < 0) {
    // An interrupted wait comes back not ready and without error, its remaining time unused.
    if (errno != EINTR) result.error = std::error_code(errno, std::system_category());
    return result;
  }
  result.ready = ready > 0;
  // poll reports these three flags unasked, so a hang-up also sets ready.
  result.hungUp = (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  return result;
}

std::error_code shutdownSocket(NativeSocket socket) {
  if (socket < 0 || ::shutdown(socket, SHUT_RDWR) == 0 || errno == ENOTCONN) return {};
  return std::error_code(errno, std::system_category());
}

void wakeListener(NativeSocket listener) {
  // Linux wakes a poll or accept on a listening socket that is shut down.
  if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
}

}  // namespace ferrywise::platform
