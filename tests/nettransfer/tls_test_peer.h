// The other end of a LAN connection in tests: a raw TLS peer that sends and reads frames as scripted.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "nettransfer/base64.h"
#include "nettransfer/frames.h"
#include "nettransfer/gzip.h"
#include "nettransfer/pake.h"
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

// The receiver's side of the handshake, step by step, for tests that look at or break one of its steps.
struct ReceiverHandshake {
  std::optional<pake::Exchange> exchange;
  std::string binding;

  explicit ReceiverHandshake(TlsConnection& connection, std::string_view pin) {
    auto value = connection.channelBinding();
    EXPECT_TRUE(value);
    if (value) binding = *value;
    auto started = pake::Exchange::start(pake::Role::A, pake::PinScalar(pin), pake::kReceiverIdentity,
                                         pake::kSenderIdentity);
    EXPECT_TRUE(started);
    if (started) exchange.emplace(std::move(*started));
  }
  std::string request() const {
    return encodeRecord(HandshakeReq{"", "", "", kProtocolVersion, encodeBase64(exchange->share())});
  }
  // The confirmation for the sender's type 15 answer; none when the sender did not prove the PIN.
  std::optional<std::string> confirm(const Frame& answer, std::string_view clientName = "pc2") const {
    auto pake = decodeRecord<HandshakePake>(answer.payload);
    if (answer.type != FrameType::FrameHandshakePake || !pake) return std::nullopt;
    auto share = decodeBase64(pake->PakeB);
    auto mac = decodeBase64(pake->ConfirmB);
    if (!share || !mac) return std::nullopt;
    auto confirmation = exchange->finish(*share, binding);
    if (!confirmation || !confirmation->peerConfirms(*mac)) return std::nullopt;
    return encodeRecord(HandshakeConfirm{encodeBase64(confirmation->own), std::string(clientName), ""});
  }
};

// The whole receiver's handshake with `pin`: the sender's last answer, when it gave one in form.
inline std::optional<HandshakeResp> handshake(TlsConnection& connection, std::string_view pin) {
  ReceiverHandshake receiver(connection, pin);
  sendFrame(connection, FrameType::FrameHandshakeReq, receiver.request());
  auto frame = ReadFrame(connection, kMaxFrame);
  if (!frame) return std::nullopt;
  if (frame->type == FrameType::FrameHandshakePake) {
    auto confirm = receiver.confirm(*frame);
    // A receiver whose PIN does not match sends a confirmation the sender cannot check, as a guessing peer would.
    sendFrame(connection, FrameType::FrameHandshakeConfirm,
              confirm ? *confirm : encodeRecord(HandshakeConfirm{encodeBase64(std::string(32, 'x')), "pc2", ""}));
    frame = ReadFrame(connection, kMaxFrame);
    if (!frame) return std::nullopt;
  }
  if (frame->type != FrameType::FrameHandshakeResp) return std::nullopt;
  auto answer = decodeRecord<HandshakeResp>(frame->payload);
  return answer ? std::optional(*answer) : std::nullopt;
}

// The sender's side of the exchange with `pin`, up to its type 15 answer: what the receiver must confirm.
struct SenderHandshake {
  std::optional<pake::Confirmation> confirmation;

  // Reads the receiver's type 1 and answers it with type 15.
  SenderHandshake(TlsConnection& connection, std::string_view pin) {
    Frame request = readFrame(connection);
    EXPECT_EQ(request.type, FrameType::FrameHandshakeReq);
    auto decoded = decodeRecord<HandshakeReq>(request.payload);
    EXPECT_TRUE(decoded);
    if (!decoded) return;
    EXPECT_EQ(decoded->Version, kProtocolVersion);
    EXPECT_EQ(decoded->PIN, "") << "the PIN never goes out";
    auto binding = connection.channelBinding();
    auto exchange = pake::Exchange::start(pake::Role::B, pake::PinScalar(pin), pake::kReceiverIdentity,
                                          pake::kSenderIdentity);
    auto share = decodeBase64(decoded->PakeA);
    EXPECT_TRUE(binding && exchange && share);
    if (!binding || !exchange || !share) return;
    auto finished = exchange->finish(*share, *binding);
    EXPECT_TRUE(finished);
    if (!finished) return;
    confirmation = *finished;
    sendFrame(connection, FrameType::FrameHandshakePake,
              encodeRecord(HandshakePake{encodeBase64(exchange->share()), encodeBase64(confirmation->own)}));
  }
  // Reads type 16: the receiver's confirmation, when it proves the PIN.
  std::optional<HandshakeConfirm> confirmed(TlsConnection& connection) const {
    Frame frame = readFrame(connection);
    auto confirm = decodeRecord<HandshakeConfirm>(frame.payload);
    if (frame.type != FrameType::FrameHandshakeConfirm || !confirm || !confirmation) return std::nullopt;
    auto mac = decodeBase64(confirm->ConfirmA);
    if (!mac || !confirmation->peerConfirms(*mac)) return std::nullopt;
    return *confirm;
  }
};

// A TLS server on 127.0.0.1, with one certificate, that runs `script` on each of the `connections` it accepts,
// one after another.
class ScriptedServer {
 public:
  using Script = std::function<void(TlsConnection&)>;

  explicit ScriptedServer(Script script, int connections = 1) {
    auto identity = GenerateInMemTLSCert();
    EXPECT_TRUE(identity);
    SSL_CTX_use_certificate(tls_.native_handle(), identity->certificate.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), identity->privateKey.get());
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script), connections] {
      for (int i = 0; i < connections; ++i) {
        boost::asio::ip::tcp::socket socket(*io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        auto connection = TlsConnection::accept(io_, std::move(socket), tls_, Clock::now() + kTestLimit);
        if (!connection) return;
        (*connection)->setReadDeadline(Clock::now() + kTestLimit);
        script(**connection);
        (*connection)->close();
      }
    });
  }
  ~ScriptedServer() {
    // Wakes an accept still waiting when a test never connected.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  int port() const { return port_; }

  // The handshake of an honest sender whose PIN is `pin`.
  static void admit(TlsConnection& connection, std::string_view pin = "123456",
                    std::string_view serverUser = "C:\\Users\\anna") {
    SenderHandshake sender(connection, pin);
    auto confirm = sender.confirmed(connection);
    EXPECT_TRUE(confirm) << "the receiver proves the PIN";
    sendFrame(connection, FrameType::FrameHandshakeResp,
              confirm ? encodeRecord(HandshakeResp{true, kHandshakeAccepted, std::string(serverUser)})
                      : encodeRecord(HandshakeResp{false, kHandshakeWrongPin, ""}));
  }

 private:
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{*io_};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ferrywise::nettransfer::testing
