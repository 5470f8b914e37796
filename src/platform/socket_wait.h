// Waiting on sockets and waking the threads that wait on them, the way each system allows: poll and
// shutdown on POSIX, WSAPoll and shutdown on Windows. Boost.Asio's synchronous calls have no deadline and
// no way to be interrupted from another thread; these fill that gap for its native handles.
#pragma once

#include <system_error>

namespace ferrywise::platform {

#ifdef _WIN32
using NativeSocket = unsigned long long;  // SOCKET
#else
using NativeSocket = int;
#endif

enum class SocketEvent { Readable, Writable };

struct SocketWait {
  bool ready = false;   // the event came, or the socket was shut down or failed (the next call tells which)
  bool hungUp = false;  // the socket was shut down or the peer is gone
  std::error_code error;
};

// Waits up to `timeoutMs` (-1: without limit) for `event`. It may return not ready, without an error, before
// the time is up (an interruption; on Windows at least every kSocketWakeSliceMs), so callers retry their call
// and wait again: a retried call is what finds a socket that another thread has shut down.
SocketWait waitForSocket(NativeSocket socket, SocketEvent event, int timeoutMs);

// Windows does not promise that shutting a socket down wakes a WSAPoll on it in another thread, so a wait
// there never lasts longer than this.
inline constexpr int kSocketWakeSliceMs = 250;

// Ends both directions of a connected socket, so that a thread waiting on it wakes. A socket that is not
// connected is no error.
std::error_code shutdownSocket(NativeSocket socket);

// Wakes a thread waiting for connections on a listening socket (see waitForConnection). POSIX can wake it at
// once; Windows cannot wake a thread in a wait on a listening socket, so there the waiter looks again at
// short intervals.
void wakeListener(NativeSocket listener);

// Whether a TCP listener may take its port while connections of an earlier one linger (SO_REUSEADDR). On
// POSIX that is all it does; on Windows the same option lets another program bind a port in use, so a
// listener there does without it.
#ifdef _WIN32
inline constexpr bool kListenerReusesAddress = false;
#else
inline constexpr bool kListenerReusesAddress = true;
#endif

// How long waitForConnection waits before it asks whether to stop.
inline constexpr int kListenerWakeMs = 200;

// Waits until the listening socket has a connection to accept (or fails) and returns true, or returns false
// once `stopping()` says so. The listener should be non-blocking, so that a connection gone before it is
// accepted gives "would block" rather than a wait without end.
template <class Stopping>
bool waitForConnection(NativeSocket listener, Stopping stopping) {
  while (!stopping()) {
    SocketWait wait = waitForSocket(listener, SocketEvent::Readable, kListenerWakeMs);
    if (wait.ready || wait.error) return true;
  }
  return false;
}

}  // namespace ferrywise::platform
