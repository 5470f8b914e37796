/*
 * Serves HTTP/1.1 on a loopback port chosen by the system, with a thread for each connection where
 * one can be started. listen() opens the port and must succeed before startAccepting(), whose
 * thread hands each accepted socket to launch(). From there serve() registers the socket and
 * serveRequests() loops: header, admit, body, handle, answer. The mutex guards the stopping flag,
 * the count of running connections and the set of open sockets; stop() uses them to wake blocked
 * threads and to wait until the last is done.
 */
#include "http/http_server.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/socket_wait.h"
#include "platform/text.h"
#include "http/timed_socket.h"

namespace ferrywise::http {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = TimedSocket::Tcp;
using ErrorCode = boost::system::error_code;

std::string toStd(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

// Field names and tokens compare without regard to ASCII case.
bool sameFieldName(std::string_view a, std::string_view b) {
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()), boost::beast::string_view(b.data(), b.size()));
}

// Splits before decoding, so an escaped separator stays inside its value: "a=1%262&b" gives a the
// value "1&2" and b an empty one. Repeated names are kept in order.
HttpFields parseQuery(std::string_view query) {
  HttpFields pairs;
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    pairs.emplace_back(decodeQueryComponent(name), decodeQueryComponent(value));
  }
  return pairs;
}

// Runs before the body is read, so body is left for serveRequests() to fill. The path stays
// percent-encoded; only query names and values are decoded.
HttpRequest requestOf(const http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = toStd(message.method_string());
  request.target = toStd(message.target());
  size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = parseQuery(std::string_view(request.target).substr(question + 1));
  for (const auto& field : message) request.headers.emplace_back(toStd(field.name_string()), toStd(field.value()));
  return request;
}

template <class Message>
void applyHeaders(Message& message, const HttpResponse& response) {
  if (!response.contentType.empty()) message.set(http::field::content_type, response.contentType);
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

// Writes a whole answer; false when the peer could not take it.
bool writeAnswer(TimedSocket& socket, HttpResponse response, bool keepAlive, std::chrono::milliseconds timeout) {
  http::response<http::string_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  applyHeaders(message, response);
  message.keep_alive(keepAlive);
  message.body() = std::move(response.body);
  message.prepare_payload();
  socket.expiresAfter(timeout);
  ErrorCode ec;
  http::write(socket, message, ec);
  return !ec;
}

// Sends each piece as a chunk of its own until stream() returns none. The deadline is renewed
// after each piece is produced, so neither a slow source nor a long stream uses up the time for a
// write.
void writeStream(TimedSocket& socket, const HttpResponse& response, std::chrono::milliseconds timeout) {
  http::response<http::empty_body> head;
  head.version(11);
  head.result(static_cast<unsigned>(response.status));
  applyHeaders(head, response);
  head.chunked(true);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer(head);
  socket.expiresAfter(timeout);
  ErrorCode ec;
  http::write_header(socket, serializer, ec);
  while (!ec) {
    std::optional<std::string> piece = response.stream();
    socket.expiresAfter(timeout);
    if (!piece) {
      net::write(socket, http::make_chunk_last(), ec);
      break;
    }
    // A chunk of size zero would tell the client that the body has ended, so an empty piece writes
    // nothing.
    if (!piece->empty()) net::write(socket, http::make_chunk(net::buffer(*piece)), ec);
  }
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameFieldName(key, name)) return value;
  }
  return std::string();
}

bool HttpRequest::hasHeader(std::string_view name) const {
  for (const auto& field : headers) {
    if (sameFieldName(field.first, name)) return true;
  }
  return false;
}

std::optional<std::string> HttpRequest::queryParam(std::string_view name) const {
  for (const auto& [key, value] : query) {
    // Parameter names, unlike header names, must match in case, and are compared in decoded form.
    if (key == name) return value;
  }
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string contentType) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = std::move(contentType);
  return response;
}

std::string decodeQueryComponent(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '+') {
      decoded += ' ';
    } else if (auto escaped = platform::percentEscapeAt(encoded, i)) {
      decoded += static_cast<char>(*escaped);
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

struct HttpServer::Impl {
  Impl(HttpLimits limits, HttpAdmission admit, HttpHandler handle)
      : limits(limits), admit(std::move(admit)), handle(std::move(handle)), acceptor(io) {}

  void acceptLoop();
  void launch(tcp::socket socket);
  void serve(tcp::socket socket);
  void serveRequests(TimedSocket& socket);

  const HttpLimits limits;
  const HttpAdmission admit;
  const HttpHandler handle;

  // Declared before the acceptor, which is built on it and must be destroyed first.
  net::io_context io;
  tcp::acceptor acceptor;
  std::thread acceptThread;

  std::mutex mutex;
  std::condition_variable idle;
  std::set<platform::NativeSocket> connections;  // open sockets, shut down by stop() to wake their threads
  int running = 0;
  bool stopping = false;
};

HttpServer::HttpServer(HttpLimits limits, HttpAdmission admit, HttpHandler handle)
    : impl_(std::make_unique<Impl>(limits, std::move(admit), std::move(handle))) {}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::listen() {
  ErrorCode ec;
  auto& acceptor = impl_->acceptor;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0), ec);
  // A browser opens several connections at once; a short backlog resets some of them.
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  // A connection may vanish between the wait and accept(); a blocking accept() would then hang and
  // keep stop() waiting in join().
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) {
    acceptor.close(ec);
    return Error("не удалось открыть порт на 127.0.0.1: " + ec.message());
  }
  return acceptor.local_endpoint(ec).port();
}

void HttpServer::startAccepting() {
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

// Must not be called from a handler: that connection counts in running, so the wait would never
// end. A second call returns at once, even while the first still waits.
void HttpServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return;
    // Set under the same lock as the shutdowns, while serve() tests the flag and registers its
    // socket under that lock too: a connection is either shut down here or sees the flag and
    // leaves.
    impl.stopping = true;
    for (auto fd : impl.connections) platform::shutdownSocket(fd);
  }
  if (impl.acceptor.is_open()) platform::wakeListener(impl.acceptor.native_handle());
  if (impl.acceptThread.joinable()) impl.acceptThread.join();
  // Closed only after the join, since the accepting thread uses the handle; with that thread gone,
  // running can only fall.
  ErrorCode ignored;
  impl.acceptor.close(ignored);
  std::unique_lock lock(impl.mutex);
  impl.idle.wait(lock, [&] { return impl.running == 0; });
}

void HttpServer::Impl::acceptLoop() {
  auto stopRequested = [this] {
    std::lock_guard lock(mutex);
    return stopping;
  };
  for (;;) {
    if (!platform::waitForConnection(acceptor.native_handle(), stopRequested)) return;
    tcp::socket socket(io);
    ErrorCode ec;
    acceptor.accept(socket, ec);
    if (stopRequested()) return;
    if (ec == net::error::would_block || ec == net::error::try_again) continue;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    launch(std::move(socket));
  }
}

void HttpServer::Impl::launch(tcp::socket socket) {
  {
    // Counted before the thread exists, or stop() could find zero and return while the connection
    // is about to start.
    std::lock_guard lock(mutex);
    ++running;
  }
  // Shared because the callable is copied into the thread and a socket cannot be copied; it also
  // leaves the socket at hand for the catch branch if no thread starts.
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto work = [this, shared] {
    serve(std::move(*shared));
    std::lock_guard lock(mutex);
    --running;
    // Notified under the lock: once stop() can see zero, Impl may be destroyed, and idle with it.
    idle.notify_all();
  };
  try {
    // Calls may last minutes and event streams never end, so every connection gets a thread of its own.
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // Out of threads: serve this connection on the accepting thread rather than end the process.
    work();
  }
}

void HttpServer::Impl::serve(tcp::socket raw) {
  TimedSocket socket(std::move(raw));
  auto fd = socket.nativeHandle();
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    connections.insert(fd);
  }
  try {
    serveRequests(socket);
  } catch (const std::exception&) {
    // A handler that throws loses its connection, never the process.
  }
  {
    // Unregistered before closing, because the system may reuse a closed handle's number and
    // stop() would then shut down an unrelated socket.
    std::lock_guard lock(mutex);
    connections.erase(fd);
  }
  socket.closeGracefully();
}

void HttpServer::Impl::serveRequests(TimedSocket& socket) {
  // Kept across requests, as a read may bring in the start of the next one.
  boost::beast::flat_buffer buffer;
  auto refuse = [&](int status, std::string body) {
    writeAnswer(socket, HttpResponse::text(status, std::move(body)), false, limits.ioTimeout);
  };
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    parser.body_limit(limits.maxBodyBytes);
    ErrorCode ec;
    // Bytes left over mean the next request has begun, so the limit for transfers applies rather
    // than the one for idling.
    socket.expiresAfter(buffer.size() ? limits.ioTimeout : limits.idleTimeout);
    http::read_header(socket, buffer, parser, ec);
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::timed_out) return;
    if (ec == http::error::header_limit) return refuse(431, "Request Header Fields Too Large");
    // A declared Content-Length over the limit fails here already; a chunked body is caught only
    // while it is read below.
    if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");
    if (ec) return refuse(400, "Bad Request");
    const auto& head = parser.get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > limits.maxHeaderCount) {
      return refuse(431, "Request Header Fields Too Large");
    }

    HttpRequest request = requestOf(head);
    // Asked before the body is read, so that a refused request is not read any further. The
    // connection must then close, or the unread body would be parsed as the next request.
    if (auto refusal = admit(request)) {
      writeAnswer(socket, std::move(*refusal), false, limits.ioTimeout);
      return;
    }
    if (sameFieldName(request.header("Expect"), "100-continue")) {
      socket.expiresAfter(limits.ioTimeout);
      net::write(socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
      if (ec) return;
    }
    socket.expiresAfter(limits.ioTimeout);
    http::read(socket, buffer, parser, ec);
    if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");
    if (ec == net::error::timed_out || ec == net::error::eof || ec == http::error::partial_message) return;
    if (ec) return refuse(400, "Bad Request");
    bool keepAlive = parser.get().keep_alive();
    request.body = std::move(parser.get().body());

    HttpResponse response;
    try {
      response = handle(request);
    } catch (const std::exception&) {
      response = HttpResponse::text(500, "Internal Server Error");
    }
    if (response.stream) {
      // A guard rather than a plain call, so that onStreamEnd runs even if stream() throws or the
      // client leaves. It must not throw itself: an exception leaving this destructor ends the
      // process.
      struct StreamEnd {
        const std::function<void()>& run;
        ~StreamEnd() {
          if (run) run();
        }
      } end{response.onStreamEnd};
      writeStream(socket, response, limits.ioTimeout);
      return;
    }
    if (!writeAnswer(socket, std::move(response), keepAlive, limits.ioTimeout) || !keepAlive) return;
  }
}

}  // namespace ferrywise::http
