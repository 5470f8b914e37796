// A small HTTP/1.1 server for loopback listeners: a thread per connection, bounded requests, no Nagle delay.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ferrywise::http {

struct HttpLimits {
  size_t maxBodyBytes = 16 * 1024 * 1024;  // whatever the transfer encoding
  size_t maxHeaderBytes = 64 * 1024;       // request line and all header lines together
  size_t maxHeaderCount = 100;
  // A kept-alive connection that sends no new request for this long is closed.
  std::chrono::milliseconds idleTimeout{120'000};
  // Reading the rest of a request once it has begun, and writing each piece of an answer.
  std::chrono::milliseconds ioTimeout{30'000};
};

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to '?'
  HttpFields query;    // decoded name=value pairs of the query
  HttpFields headers;
  std::string body;

  // The first header of that name, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::optional<std::string> queryParam(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  HttpFields headers;
  std::string body;
  // When set, the body is a chunked stream: each call gives the next piece, an empty optional ends it. It runs
  // on the connection's thread and may wait for its data.
  std::function<std::optional<std::string>()> stream;
  // Runs once when the stream ends, whether it ran out or the peer went away.
  std::function<void()> onStreamEnd;

  static HttpResponse text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
};

// Decides on a request whose headers have arrived, before its body is read: a refusal is answered at once and
// the connection closed, so an unauthorised peer never makes the server hold a body.
using HttpAdmission = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

class HttpServer {
 public:
  HttpServer(HttpLimits limits, HttpAdmission admit, HttpHandler handle);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 with a port the system picks, with the longest backlog it allows; returns the port.
  // Connections wait in the backlog until `startAccepting`, so whatever the handlers need of the port can be
  // set up in between.
  Result<int> listen();
  void startAccepting();
  // Stops accepting, closes every connection and waits for their threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes a query component; '+' stands for a space.
std::string decodeQueryComponent(std::string_view text);

}  // namespace ferrywise::http
