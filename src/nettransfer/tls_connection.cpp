#include "nettransfer/tls_connection.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include "platform/socket_wait.h"

namespace ferrywise::nettransfer {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

// The user reads these in the log: the system's own texts are English on the stand-in and in most libraries.
std::string networkErrorText(const ErrorCode& ec) {
  if (ec == net::error::connection_reset) return "другой ПК разорвал соединение";
  if (ec == net::error::connection_refused) return "другой ПК отклонил подключение";
  if (ec == net::error::connection_aborted || ec == net::error::broken_pipe) return "соединение прервано";
  if (ec == net::error::host_unreachable || ec == net::error::network_unreachable) return "другой ПК недоступен по сети";
  if (ec == net::error::network_down) return "сеть недоступна";
  if (ec.category() == net::error::get_ssl_category() || ec.category() == net::ssl::error::get_stream_category()) {
    return "ошибка защищенного соединения (TLS)";
  }
  return "ошибка сети (код " + std::to_string(ec.value()) + ")";
}

Error socketError(const ErrorCode& ec) {
  if (ec == net::error::timed_out) return Error(kTimedOut, ErrorKind::Other, ec.value());
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated || ec == net::error::connection_reset) {
    return Error(kConnectionClosed, ErrorKind::Other, ec.value());
  }
  return Error(networkErrorText(ec), ErrorKind::Other, ec.value());
}

// The TCP socket under the TLS engine. OpenSSL allows one call at a time on a connection, yet a reader waits
// for its peer while a writer has frames to send; so the engine is used under one lock, and a read that
// must wait for bytes lets the lock go while it waits.
class PollingSocket {
 public:
  using lowest_layer_type = tcp::socket::lowest_layer_type;
  using executor_type = tcp::socket::executor_type;

  // Only the address of the lock is kept, so moving this object into the TLS stream leaves the
  // mutex where it is.
  PollingSocket(tcp::socket socket, std::mutex* engineLock) : socket_(std::move(socket)), engineLock_(engineLock) {
    ErrorCode ignored;
    // In blocking mode read_some would sleep inside the call with the engine lock held, and the
    // waits below would never be reached.
    socket_.non_blocking(true, ignored);
    socket_.set_option(tcp::no_delay(true), ignored);
    // A receiver waits for the sender without a limit; keep-alive ends that wait when the sender vanishes.
    socket_.set_option(net::socket_base::keep_alive(true), ignored);
  }
  PollingSocket(PollingSocket&&) = default;

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  tcp::socket& socket() { return socket_; }

  void setReadDeadline(std::optional<Clock::time_point> deadline) { readDeadline_ = deadline; }
  void setWriteSilence(std::chrono::milliseconds limit) { writeSilence_ = limit; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& ec) {
    for (;;) {
      size_t done = socket_.read_some(buffers, ec);
      if (!wouldBlock(ec)) return done;
      int timeout = -1;
      if (readDeadline_) {
        // Cut to whole milliseconds: with 0.4 ms left the deadline counts as passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*readDeadline_ - Clock::now()).count();
        if (left <= 0) {
          ec = net::error::timed_out;
          return 0;
        }
        // One wait is capped at a minute, which also keeps the value within int. With 90 s left it
        // asks for 60 s, and a pass after that computes the remaining 30 s afresh.
        timeout = static_cast<int>(std::min<long long>(left, 60'000));
      }
      // The caller must hold the engine lock. Its unique_lock is not told of this unlock and still
      // counts itself the owner, so the mutex is taken back before any return, a failed wait
      // included.
      engineLock_->unlock();
      bool failed = !waitFor(platform::SocketEvent::Readable, timeout, ec);
      engineLock_->lock();
      if (failed) return 0;
    }
  }

  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& ec) {
    // A peer that stops reading must not hold the writer, nor the frames queued behind it, for ever.
    auto deadline = Clock::now() + writeSilence_;
    for (;;) {
      size_t done = socket_.write_some(buffers, ec);
      if (!wouldBlock(ec)) return done;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ec = net::error::timed_out;
        return 0;
      }
      if (!waitFor(platform::SocketEvent::Writable, static_cast<int>(std::min<long long>(left, 60'000)), ec)) return 0;
    }
  }

 private:
  static bool wouldBlock(const ErrorCode& ec) { return ec == net::error::would_block || ec == net::error::try_again; }

  // True means that the wait had no error, not that the socket is ready; the callers loop and try
  // their call again.
  bool waitFor(platform::SocketEvent event, int timeout, ErrorCode& ec) {
    auto wait = platform::waitForSocket(socket_.native_handle(), event, timeout);
    if (wait.error) {
      ec = ErrorCode(wait.error.value(), boost::system::system_category());
      return false;
    }
    return true;
  }

  tcp::socket socket_;
  std::mutex* engineLock_;
  std::optional<Clock::time_point> readDeadline_;
  std::chrono::milliseconds writeSilence_ = kWriteSilenceLimit;
};

}  // namespace

struct TlsConnection::Impl {
  Impl(std::shared_ptr<net::io_context> io, tcp::socket socket, net::ssl::context& context)
      : io(std::move(io)), stream(PollingSocket(std::move(socket), &engineLock), context) {}

  // Declared first: the stream's socket belongs to it and must go before it does.
  std::shared_ptr<net::io_context> io;
  // Declared before the stream, which is given its address, and so destroyed after it. An Impl
  // must stay in one place for the same reason.
  std::mutex engineLock;
  net::ssl::stream<PollingSocket> stream;
};

TlsConnection::TlsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  ErrorCode ec;
  // If the remote address cannot be read, peer_ stays empty and the connection is still made.
  auto remote = impl_->stream.next_layer().socket().remote_endpoint(ec);
  if (!ec) peer_ = remote.address().to_string() + ":" + std::to_string(remote.port());
}

TlsConnection::~TlsConnection() = default;

Result<std::shared_ptr<TlsConnection>> TlsConnection::accept(std::shared_ptr<net::io_context> io, tcp::socket socket,
                                                             net::ssl::context& context, Clock::time_point deadline) {
  auto impl = std::make_unique<Impl>(std::move(io), std::move(socket), context);
  ErrorCode ec;
  {
    std::unique_lock lock(impl->engineLock);
    // Not cleared after the handshake: later reads stay bound by it until setReadDeadline changes
    // it.
    impl->stream.next_layer().setReadDeadline(deadline);
    impl->stream.handshake(net::ssl::stream_base::server, ec);
  }
  if (ec) return socketError(ec);
  return std::shared_ptr<TlsConnection>(new TlsConnection(std::move(impl)));
}

Result<std::shared_ptr<TlsConnection>> TlsConnection::connect(std::string_view host, int port,
                                                              std::chrono::milliseconds limit,
                                                              std::string_view localAddress) {
  auto deadline = Clock::now() + limit;
  auto io = std::make_shared<net::io_context>();
  ErrorCode ec;
  tcp::resolver resolver(*io);
  auto endpoints = resolver.resolve(std::string(host), std::to_string(port), ec);
  if (ec) return socketError(ec);
  tcp::socket socket(*io);
  bool connected = false;
  if (!localAddress.empty()) {
    auto local = net::ip::make_address(std::string(localAddress), ec);
    if (!ec) socket.open(local.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(local, 0), ec);
    if (ec) return socketError(ec);
    auto endpoint = endpoints.begin()->endpoint();
    socket.async_connect(endpoint, [&](const ErrorCode& result) {
      ec = result;
      connected = true;
    });
  } else {
    net::async_connect(socket, endpoints, [&](const ErrorCode& result, const tcp::endpoint&) {
      ec = result;
      connected = true;
    });
  }
  io->run_until(deadline);
  if (!connected) {
    ErrorCode ignored;
    socket.close(ignored);
    io->run();
    ec = net::error::timed_out;
  }
  io->restart();
  if (ec) return socketError(ec);

  // The server's certificate is made afresh at each start and proves nothing; the key exchange keyed by the
  // PIN and bound to this connection's exporter proves both ends, which takes TLS 1.3.
  net::ssl::context context(net::ssl::context::tls_client);
  context.set_verify_mode(net::ssl::verify_none);
  if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION) != 1) {
    return Error("не удалось включить TLS 1.3");
  }
  auto impl = std::make_unique<Impl>(io, std::move(socket), context);
  {
    std::unique_lock lock(impl->engineLock);
    impl->stream.next_layer().setReadDeadline(deadline);
    impl->stream.handshake(net::ssl::stream_base::client, ec);
    impl->stream.next_layer().setReadDeadline(std::nullopt);
  }
  if (ec) return socketError(ec);
  return std::shared_ptr<TlsConnection>(new TlsConnection(std::move(impl)));
}

Status TlsConnection::readExact(std::span<char> buffer) {
  std::unique_lock lock(impl_->engineLock);
  size_t have = 0;
  while (have < buffer.size()) {
    ErrorCode ec;
    // A read may bring less than asked: of 5 bytes, 2 may come first, and the next pass asks for 3
    // at offset 2.
    have += impl_->stream.read_some(net::buffer(buffer.data() + have, buffer.size() - have), ec);
    if (ec) return socketError(ec);
  }
  return std::nullopt;
}

Status TlsConnection::write(std::string_view bytes) {
  std::unique_lock lock(impl_->engineLock);
  ErrorCode ec;
  net::write(impl_->stream, net::buffer(bytes.data(), bytes.size()), ec);
  if (ec) return socketError(ec);
  return std::nullopt;
}

Status TlsConnection::writeFrame(FrameType type, std::string_view payload) {
  // Held over the whole frame, however many writes it takes. The engine lock cannot serve here, as
  // write() takes it itself and it is not recursive.
  std::lock_guard lock(frameLock_);
  return WriteFrame(*this, type, payload);
}

Status TlsConnection::writeFrameInPlace(FrameType type, std::span<char> frame) {
  std::lock_guard lock(frameLock_);
  return WriteFrameInPlace(*this, type, frame);
}

void TlsConnection::setReadDeadline(std::optional<Clock::time_point> deadline) {
  // A waiting reader has let this lock go, so the call gets through, but a wait already begun
  // keeps its old timeout.
  std::unique_lock lock(impl_->engineLock);
  impl_->stream.next_layer().setReadDeadline(deadline);
}

void TlsConnection::setWriteSilence(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->engineLock);
  impl_->stream.next_layer().setWriteSilence(limit);
}

Result<std::string> TlsConnection::channelBinding() {
  std::unique_lock lock(impl_->engineLock);
  SSL* ssl = impl_->stream.native_handle();
  if (SSL_version(ssl) != TLS1_3_VERSION) return Error("соединение не использует TLS 1.3");
  std::string value(kChannelBindingSize, '\0');
  static constexpr std::string_view label = "EXPORTER-ferrywise-pake";
  if (SSL_export_keying_material(ssl, reinterpret_cast<unsigned char*>(value.data()), value.size(), label.data(),
                                 label.size(), nullptr, 0, 1) != 1) {
    return Error("не удалось получить ключевой материал TLS");
  }
  return value;
}

Result<std::string> TlsConnection::peerCertificateHash() {
  std::unique_lock lock(impl_->engineLock);
  X509* certificate = SSL_get0_peer_certificate(impl_->stream.native_handle());
  if (!certificate) return Error("другой ПК не предъявил сертификат");
  std::string hash(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), reinterpret_cast<unsigned char*>(hash.data()), &size) != 1) {
    return Error("не удалось вычислить отпечаток сертификата");
  }
  hash.resize(size);
  return hash;
}

std::string TlsConnection::peerIp() const {
  // The last colon parts off the port, so IPv6 works too: "fe80::1:5000" gives "fe80::1".
  size_t colon = peer_.rfind(':');
  return colon == std::string::npos ? peer_ : peer_.substr(0, colon);
}

Status TlsConnection::close() {
  // Without the engine lock: a reader that holds it is woken by the shutdown, not waited for.
  auto failed = platform::shutdownSocket(impl_->stream.next_layer().socket().native_handle());
  if (failed) {
    ErrorCode ec(failed.value(), boost::system::system_category());
    return Error(networkErrorText(ec), ErrorKind::Other, failed.value());
  }
  return std::nullopt;
}

}  // namespace ferrywise::nettransfer
