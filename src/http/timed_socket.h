// A connected TCP socket whose reads and writes give up at a deadline, usable wherever Beast or Asio want a
// synchronous stream.
#pragma once

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "platform/socket_wait.h"

namespace ferrywise::http {

// A silent or stalled peer cannot hold the thread that serves it for ever.
class TimedSocket {
 public:
  using Tcp = boost::asio::ip::tcp;
  using ErrorCode = boost::system::error_code;
  using Clock = std::chrono::steady_clock;

  explicit TimedSocket(Tcp::socket socket) : socket_(std::move(socket)) {
    ErrorCode ignored;
    socket_.non_blocking(true, ignored);
    // Messages are small and written whole: sending at once beats waiting for the peer's delayed ACK.
    socket_.set_option(Tcp::no_delay(true), ignored);
  }

  void expiresAfter(std::chrono::milliseconds timeout) { deadline_ = Clock::now() + timeout; }
  platform::NativeSocket nativeHandle() { return socket_.native_handle(); }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& ec) {
    return retry(platform::SocketEvent::Readable, ec, [&] { return socket_.read_some(buffers, ec); });
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    return orThrow([&](ErrorCode& ec) { return read_some(buffers, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& ec) {
    return retry(platform::SocketEvent::Writable, ec, [&] { return socket_.write_some(buffers, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    return orThrow([&](ErrorCode& ec) { return write_some(buffers, ec); });
  }

  // Ends our side, then reads (and drops) what the peer still sends, for a moment and up to a bound, so that
  // an answer written before the whole request was read is not destroyed by a reset.
  void closeGracefully() {
    ErrorCode ec;
    socket_.shutdown(Tcp::socket::shutdown_send, ec);
    expiresAfter(std::chrono::milliseconds(2000));
    char sink[16384];
    for (size_t drained = 0; !ec && drained < 1024 * 1024;) drained += read_some(boost::asio::buffer(sink), ec);
    socket_.close(ec);
  }

 private:
  template <class Operation>
  size_t retry(platform::SocketEvent event, ErrorCode& ec, Operation operation) {
    for (;;) {
      size_t done = operation();
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return done;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      auto wait = platform::waitForSocket(socket_.native_handle(), event,
                                          static_cast<int>(std::min<long long>(left, 60'000)));
      if (wait.error) {
        ec = ErrorCode(wait.error.value(), boost::system::system_category());
        return 0;
      }
    }
  }
  template <class Operation>
  size_t orThrow(Operation operation) {
    ErrorCode ec;
    size_t done = operation(ec);
    if (ec) throw boost::system::system_error(ec);
    return done;
  }

  Tcp::socket socket_;
  Clock::time_point deadline_ = Clock::now();
};

}  // namespace ferrywise::http
