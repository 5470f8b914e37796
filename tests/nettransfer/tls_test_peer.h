// The other end of a LAN connection in tests: a raw TLS peer that sends and reads frames as scripted.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "nettransfer/frames.h"
#include "nettransfer/gzip.h"
#include "nettransfer/records.h"
#include "nettransfer/tls_connection.h"
#include "nettransfer/tls_identity.h"

namespace ferrywise::nettransfer::testing {

inline constexpr std::chrono::milliseconds kTestLimit{5000};

inline std::shared_ptr<TlsConnection> dial(int port, std::string_view localAddress = {}) {
  auto connection = TlsConnection::connect("127.0.0.1", port, kTestLimit, localAddress);
  EXPECT_TRUE(connection) << connection.error().message();
  if (!connection) return nullptr;
  // A test never waits on a peer for longer than this.
  (*connection)->setReadDeadline(Clock::now() + kTestLimit);
  return *connection;
}

inline Frame readFrame(TlsConnection& connection) {
  auto frame = ReadFrame(connection, kMaxFrame);
  EXPECT_TRUE(frame) << frame.error().message();
  return frame ? *frame : Frame{FrameType{0}, {}};
}

inline void sendFrame(TlsConnection& connection, FrameType type, std::string_view payload = {}) {
  auto failed = connection.writeFrame(type, payload);
  EXPECT_FALSE(failed) << failed->message();
}

// True when the peer has closed: the next read ends the stream rather than timing out.
inline bool closedByPeer(TlsConnection& connection) {
  auto frame = ReadFrame(connection, kMaxFrame);
  return !frame && frame.error().message() != "истекло время ожидания";
}

inline std::string gzipOf(std::string_view text) {
  auto compressed = CompressGzipData(text);
  EXPECT_TRUE(compressed);
  return compressed ? *compressed : std::string();
}

// A TLS server on 127.0.0.1 that runs `script` on the one connection it accepts.
class ScriptedServer {
 public:
  using Script = std::function<void(TlsConnection&)>;

  explicit ScriptedServer(Script script) {
    auto identity = GenerateInMemTLSCert();
    EXPECT_TRUE(identity);
    SSL_CTX_use_certificate(tls_.native_handle(), identity->certificate.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), identity->privateKey.get());
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script)] {
      boost::asio::ip::tcp::socket socket(*io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      auto connection = TlsConnection::accept(io_, std::move(socket), tls_, Clock::now() + kTestLimit);
      if (!connection) return;
      (*connection)->setReadDeadline(Clock::now() + kTestLimit);
      script(**connection);
      (*connection)->close();
    });
  }
  ~ScriptedServer() {
    // Wakes an accept still waiting when a test never connected.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  int port() const { return port_; }

  // The handshake of a server that accepts any PIN.
  static void admit(TlsConnection& connection) {
    Frame request = readFrame(connection);
    EXPECT_EQ(request.type, FrameType::FrameHandshakeReq);
    sendFrame(connection, FrameType::FrameHandshakeResp,
              encodeRecord(HandshakeResp{true, kHandshakeAccepted, "C:\\Users\\anna"}));
  }

 private:
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{*io_};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ferrywise::nettransfer::testing
