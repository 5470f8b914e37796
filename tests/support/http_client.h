// HTTP clients for tests over loopback: a kept-alive client for ordinary calls, a raw connection for
// malformed or hostile traffic, and a reader of the event stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/http_server.h"

namespace ferrywise::testing {

using http::HttpFields;

// What came back; status 0 with `failure` set when no answer came. Never throws, so a failed call fails
// the test that made it, not the whole test binary.
struct HttpAnswer {
  int status = 0;
  std::string body;
  HttpFields headers;
  std::string failure;

  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~HttpClient();

  // Sends on the kept-alive connection, opening a new one when there is none or the server closed it.
  // A Host header naming the server is added unless `headers` has one.
  HttpAnswer send(const std::string& method, const std::string& target, const std::string& body = "",
                  HttpFields headers = {});
  HttpAnswer get(const std::string& target, HttpFields headers = {}) { return send("GET", target, "", std::move(headers)); }
  HttpAnswer post(const std::string& target, const std::string& body, HttpFields headers = {}) {
    return send("POST", target, body, std::move(headers));
  }
  int connectionsOpened() const { return connectionsOpened_; }

 private:
  struct Connection;
  int port_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<Connection> connection_;
  int connectionsOpened_ = 0;
};

// Bytes exactly as given, for requests no well-behaved client would send.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  bool connected() const;
  // False once the server has closed or reset the connection.
  bool write(std::string_view bytes);
  // Everything the server sends until it closes the connection or `timeout` passes.
  std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// The status code of the first answer in raw response text; 0 when there is none.
int statusOf(std::string_view response);

// Reads the event stream on a thread of its own and keeps everything it received.
class StreamReader {
 public:
  StreamReader(int port, std::string token);
  ~StreamReader();

  bool waitFor(const std::string& needle, std::chrono::seconds timeout = std::chrono::seconds(10));
  std::string text();
  // Drops the connection, as a page that goes away does.
  void stop();

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

}  // namespace ferrywise::testing
