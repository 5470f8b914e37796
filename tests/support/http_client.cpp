/*
 * Blocking HTTP over loopback sockets, where failures come back as results. HttpClient keeps one
 * connection between calls and replaces it when an exchange fails or the server declines to keep
 * it alive. RawConnection sends and receives plain bytes without parsing them. StreamReader runs a
 * thread that appends what arrives to a text shared under a mutex, and wakes waiters through a
 * condition variable.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "platform/unicode_case.h"
#include "http/timed_socket.h"

namespace ferrywise::testing {
namespace {

namespace net = boost::asio;
namespace beast_http = boost::beast::http;
using ferrywise::http::TimedSocket;

// The socket keeps using `io`, so the caller must keep the context alive longer than the result.
std::optional<TimedSocket> connectTo(net::io_context& io, int port) {
  TimedSocket::Tcp::socket socket(io);
  TimedSocket::ErrorCode ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return std::nullopt;
  return TimedSocket(std::move(socket));
}

std::string toStd(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::equalFold(key, name)) return value;
  }
  return std::string();
}

// Members are destroyed in reverse order, so `io` stays first to outlive the socket. The buffer
// lives here because a read may take in bytes beyond the current answer, which the next read on
// the same connection needs.
struct HttpClient::Connection {
  net::io_context io;
  std::optional<TimedSocket> socket;
  boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(int port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout), connection_(std::make_unique<Connection>()) {}

// Defined here because destroying the unique_ptr needs the complete Connection type.
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::send(const std::string& method, const std::string& target, const std::string& body,
                            HttpFields headers) {
  beast_http::request<beast_http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  bool hasHost = false;
  for (const auto& [name, value] : headers) {
    hasHost = hasHost || platform::equalFold(name, "Host");
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    request.insert(name, value);
  }
  if (!hasHost) request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port_));
  request.body() = body;
  // Derives the length fields from the body, so it has to follow the assignment above.
  request.prepare_payload();

  HttpAnswer answer;
  // A kept-alive connection the server has closed fails at once; one fresh attempt follows.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Decides whether a failure may be retried: only a connection left from an earlier call earns
    // a second attempt. Any error there counts, a timeout included, so a request may reach the
    // server twice.
    bool reused = connection_->socket.has_value();
    if (!reused) {
      connection_->socket = connectTo(connection_->io, port_);
      // Bytes left from the old connection would otherwise be parsed as the start of the new
      // answer.
      connection_->buffer.clear();
      if (!connection_->socket) {
        answer.failure = "no connection";
        return answer;
      }
      ++connectionsOpened_;
    }
    TimedSocket& socket = *connection_->socket;
    TimedSocket::ErrorCode ec;
    socket.expiresAfter(timeout_);
    beast_http::write(socket, request, ec);
    // A server may answer before it has read the whole request, then stop reading: the answer still counts.
    if (ec == net::error::broken_pipe || ec == net::error::connection_reset) ec = {};
    std::optional<beast_http::response_parser<beast_http::string_body>> parser;
    // An interim "100 Continue" comes before the real answer.
    while (!ec && (!parser || parser->get().result_int() / 100 == 1)) {
      // A parser handles a single message, so each interim answer needs a new one: 100 / 100 is 1
      // and loops, 200 / 100 is 2 and ends.
      parser.emplace();
      // Lifts Beast's default body limit, which would turn a large answer into an error.
      parser->body_limit(boost::none);
      beast_http::read(socket, connection_->buffer, *parser, ec);
    }
    if (ec) {
      // After an error the stream's position is unknown, so the connection is dropped; the second
      // attempt, or the next call, then opens a new one.
      connection_->socket.reset();
      answer.failure = ec.message();
      if (reused) continue;
      return answer;
    }
    auto& response = parser->get();
    // Clears the message a failed first attempt left behind.
    answer.failure.clear();
    answer.status = static_cast<int>(response.result_int());
    answer.body = std::move(response.body());
    for (const auto& field : response) answer.headers.emplace_back(toStd(field.name_string()), toStd(field.value()));
    if (!response.keep_alive()) connection_->socket.reset();
    return answer;
  }
  return answer;
}

struct RawConnection::Connection {
  net::io_context io;
  std::optional<TimedSocket> socket;
};

RawConnection::RawConnection(int port) : connection_(std::make_unique<Connection>()) {
  connection_->socket = connectTo(connection_->io, port);
}

RawConnection::~RawConnection() = default;

bool RawConnection::connected() const { return connection_->socket.has_value(); }

bool RawConnection::write(std::string_view bytes) {
  if (!connection_->socket) return false;
  TimedSocket::ErrorCode ec;
  connection_->socket->expiresAfter(std::chrono::seconds(20));
  net::write(*connection_->socket, net::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// A close, a reset and a timeout all end the loop alike, and the caller gets whatever arrived
// before.
std::string RawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
  std::string received;
  if (!connection_->socket) return received;
  connection_->socket->expiresAfter(timeout);
  char chunk[65536];
  TimedSocket::ErrorCode ec;
  while (!ec) {
    size_t n = connection_->socket->read_some(net::buffer(chunk), ec);
    received.append(chunk, n);
  }
  return received;
}

// In "HTTP/1.1 404 Not Found" the prefix takes 9 characters and the code the next 3, hence the
// minimum of 12. An interim answer counts as the first one.
int statusOf(std::string_view response) {
  if (response.substr(0, 9) != "HTTP/1.1 " || response.size() < 12) return 0;
  return std::atoi(std::string(response.substr(9, 3)).c_str());
}

// The thread starts in the constructor's body, not its initializer list, because it uses members
// declared after `thread_`.
StreamReader::StreamReader(int port, std::string token) {
  thread_ = std::thread([this, port, token] {
    net::io_context io;
    auto socket = connectTo(io, port);
    if (!socket) return;
    std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Ferrywise-Token: " + token + "\r\n\r\n";
    TimedSocket::ErrorCode ec;
    socket->expiresAfter(std::chrono::seconds(10));
    net::write(*socket, net::buffer(request), ec);
    char chunk[16384];
    while (!stop_) {
      // Short reads let the loop look at `stop_` about every 100 ms even when the stream is
      // silent; a timeout is therefore not an error below.
      socket->expiresAfter(std::chrono::milliseconds(100));
      size_t n = socket->read_some(net::buffer(chunk), ec);
      if (ec && ec != net::error::timed_out) break;
      if (n == 0) continue;
      std::lock_guard lock(mutex_);
      text_.append(chunk, n);
      changed_.notify_all();
    }
  });
}

StreamReader::~StreamReader() { stop(); }

// Searches everything received so far, so text that came before the call, or was split between two
// reads, is still found.
bool StreamReader::waitFor(const std::string& needle, std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
}

std::string StreamReader::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

// Joining ends the thread, whose local socket closes with it. A second call, such as the
// destructor's, finds nothing to join, and the collected text stays readable.
void StreamReader::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace ferrywise::testing
