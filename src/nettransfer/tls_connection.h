// One TLS connection of the LAN transfer, as a frame stream. Blocking calls, one thread reading; any thread
// may write frames, which go out whole and never interleave.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "nettransfer/frames.h"

namespace ferrywise::nettransfer {

using Clock = std::chrono::steady_clock;

// How long a write may wait for the other side to take bytes before the connection counts as dead.
inline constexpr std::chrono::milliseconds kWriteSilenceLimit{30'000};

// What a read gives when its deadline passed first.
inline constexpr const char* kTimedOut = "истекло время ожидания";

// What a read or write gives once the other side has ended the connection.
inline constexpr const char* kConnectionClosed = "соединение закрыто";
inline constexpr size_t kChannelBindingSize = 32;

class TlsConnection final : public FrameStream {
 public:
  ~TlsConnection() override;

  // The server side of a freshly accepted socket: the TLS handshake must begin before `deadline`.
  static Result<std::shared_ptr<TlsConnection>> accept(std::shared_ptr<boost::asio::io_context> io,
                                                       boost::asio::ip::tcp::socket socket,
                                                       boost::asio::ssl::context& context, Clock::time_point deadline);
  // The client side: TCP and TLS both done within `limit`; the server's certificate is not verified. A
  // `localAddress` binds the local end first (one machine then stands for several).
  static Result<std::shared_ptr<TlsConnection>> connect(std::string_view host, int port,
                                                        std::chrono::milliseconds limit,
                                                        std::string_view localAddress = {});

  Status readExact(std::span<char> buffer) override;
  // Plain bytes; frames from several threads go through writeFrame.
  Status write(std::string_view bytes) override;
  Status writeFrame(FrameType type, std::string_view payload);
  // WriteFrameInPlace under the same lock as writeFrame.
  Status writeFrameInPlace(FrameType type, std::span<char> frame);

  // Reads that find nothing to read by then fail with a time-out; none means no limit. A read that times
  // out leaves the connection usable.
  void setReadDeadline(std::optional<Clock::time_point> deadline);
  // A write that can put no byte out for this long fails with a time-out, and the connection is then unusable
  // (a frame may have gone out in part). kWriteSilenceLimit unless set.
  void setWriteSilence(std::chrono::milliseconds limit);
  // This connection's TLS exporter value (RFC 8446, 7.5) under the handshake's label with no context: both
  // ends of one TLS 1.3 connection get the same 32 bytes, the two connections of a relay differ.
  Result<std::string> channelBinding();
  // The SHA-256 of the other side's certificate (DER): the same server gives the same value until it restarts.
  Result<std::string> peerCertificateHash();
  // "ip:port" of the other side.
  const std::string& peerAddress() const { return peer_; }
  std::string peerIp() const;
  // Ends the connection; reads and writes blocked in other threads return with an error.
  Status close();

 private:
  struct Impl;
  explicit TlsConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string peer_;
  std::mutex frameLock_;
};

}  // namespace ferrywise::nettransfer
