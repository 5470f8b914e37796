#include "nettransfer/discovery.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <optional>
#include <set>

#include "platform/socket_wait.h"

namespace ferrywise::nettransfer {
namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using ErrorCode = boost::system::error_code;

// How long the responder waits for a request before it looks at the stop signal again.
constexpr std::chrono::milliseconds kResponderWake{1000};

Error codeError(const ErrorCode& ec) { return Error(ec.message(), ErrorKind::Other, ec.value()); }

Result<udp::endpoint> endpointOf(const std::string& address, int port) {
  if (port < 0 || port > 65535) return Error(formatText("недопустимый номер порта: %d", {std::to_string(port)}));
  ErrorCode ec;
  auto parsed = net::ip::make_address_v4(address, ec);
  if (ec) return codeError(ec);
  return udp::endpoint(parsed, static_cast<unsigned short>(port));
}

// One received datagram; `message` is empty when the datagram is not a discovery message with the magic
// asked for.
struct Datagram {
  udp::endpoint sender;
  std::optional<DiscoveryMessage> message;
};

// The next datagram to arrive before `deadline`; an error when none did or the socket failed. The socket is
// non-blocking, so a wake-up without a datagram does not hold the caller past the deadline.
Result<Datagram> receiveBefore(udp::socket& socket, Clock::time_point deadline, std::string_view magic) {
  std::array<char, kDiscoveryBufferSize> buffer;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return codeError(net::error::timed_out);
    auto wait = platform::waitForSocket(socket.native_handle(), platform::SocketEvent::Readable,
                                        static_cast<int>(std::min<long long>(left, 60'000)));
    if (wait.error) return codeError(ErrorCode(wait.error.value(), boost::system::system_category()));
    if (!wait.ready) continue;
    // Shut down (the responder is stopping): nothing more will come, and a receive would not wait.
    if (wait.hungUp) return codeError(net::error::shut_down);
    Datagram datagram;
    ErrorCode ec;
    // A longer datagram is cut to the buffer and then fails to decode.
    size_t size = socket.receive_from(net::buffer(buffer), datagram.sender, 0, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) continue;
    if (ec) return codeError(ec);
    auto message = decodeRecord<DiscoveryMessage>(std::string_view(buffer.data(), size));
    if (message && message->Magic == magic) datagram.message = std::move(*message);
    return datagram;
  }
}

}  // namespace

Result<std::vector<DiscoveredServer>> DiscoverServers(std::chrono::milliseconds limit, DiscoveryOptions options) {
  net::io_context io;
  udp::socket socket(io);
  ErrorCode ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.set_option(net::socket_base::broadcast(true), ec);
  if (!ec) socket.bind(udp::endpoint(udp::v4(), 0), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return Error::wrap("ошибка открытия UDP сокета: %w", codeError(ec));

  auto destination = endpointOf(options.searchAddress, options.port);
  if (!destination) return Error::wrap("ошибка адреса broadcast: %w", destination.error());
  auto request = encodeRecord(DiscoveryMessage{kDiscoveryRequestMagic, "", 0, kDiscoveryVersion});
  socket.send_to(net::buffer(request), *destination, 0, ec);
  if (ec) return Error::wrap("ошибка отправки broadcast: %w", codeError(ec));

  // Servers answer at their own pace: collect until the limit, not just the first answer.
  auto deadline = Clock::now() + limit;
  std::vector<DiscoveredServer> found;
  std::set<std::string> seen;
  for (;;) {
    auto datagram = receiveBefore(socket, deadline, kDiscoveryResponseMagic);
    if (!datagram) break;
    if (!datagram->message) continue;
    const auto& answer = *datagram->message;
    auto ip = datagram->sender.address().to_string();
    if (!seen.insert(formatText("%s:%d", {ip, std::to_string(answer.ServerPort)})).second) continue;
    found.push_back(DiscoveredServer{ip, answer.Hostname, answer.ServerPort});
  }
  return found;
}

struct DiscoveryResponder::Socket {
  net::io_context io;
  udp::socket socket{io};
};

DiscoveryResponder::DiscoveryResponder(std::string hostName, DiscoveryOptions options)
    : hostName_(std::move(hostName)), options_(std::move(options)) {}

DiscoveryResponder::~DiscoveryResponder() { stop(); }

Status DiscoveryResponder::start(int serverPort) {
  auto local = endpointOf(options_.listenAddress, options_.port);
  if (!local) return Error::wrap("Ошибка адреса UDP Discovery: %w", local.error());
  auto socket = std::make_unique<Socket>();
  ErrorCode ec;
  // No address reuse: a port another server on this computer holds must fail to bind.
  socket->socket.open(udp::v4(), ec);
  if (!ec) socket->socket.bind(*local, ec);
  if (!ec) socket->socket.non_blocking(true, ec);
  if (!ec) port_ = socket->socket.local_endpoint(ec).port();
  if (ec) return Error::wrap("Ошибка запуска UDP Listener: %w", codeError(ec));
  socket_ = std::move(socket);
  thread_ = std::thread([this, serverPort] { answerLoop(serverPort); });
  return std::nullopt;
}

void DiscoveryResponder::stop() {
  stopping_ = true;
  if (!socket_) return;
  // Shutting the socket down wakes the waiting loop at once; it is closed only after the loop has ended,
  // so the loop never touches a closed (or reused) descriptor.
  platform::shutdownSocket(socket_->socket.native_handle());
  if (thread_.joinable()) thread_.join();
  ErrorCode ignored;
  socket_->socket.close(ignored);
}

void DiscoveryResponder::answerLoop(int serverPort) {
  auto& socket = socket_->socket;
  const auto answer = encodeRecord(DiscoveryMessage{kDiscoveryResponseMagic, hostName_, serverPort, kDiscoveryVersion});
  while (!stopping_) {
    auto datagram = receiveBefore(socket, Clock::now() + kResponderWake, kDiscoveryRequestMagic);
    if (!datagram || !datagram->message || stopping_) continue;
    ErrorCode ignored;  // an answer that cannot be sent is the asker's loss only
    socket.send_to(net::buffer(answer), datagram->sender, 0, ignored);
  }
}

std::vector<std::string> GetLocalIPs(const platform::Environment& environment) {
  return environment.ipv4Addresses();
}

}  // namespace ferrywise::nettransfer
