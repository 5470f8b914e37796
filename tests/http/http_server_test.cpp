/*
 * Runs a real server on a local port and checks its behaviour from the client's side of the
 * socket. Each server test goes through the same order: build with limits, an admission check and
 * a handler, then listen() for the port, then startAccepting(). The admission check sees the
 * request head and may answer in the handler's place. The last test needs no server and covers
 * query decoding and header lookup.
 */
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_client.h"

namespace ferrywise::http {
namespace {

using namespace std::chrono_literals;
using ferrywise::testing::HttpClient;
using ferrywise::testing::RawConnection;
using ferrywise::testing::statusOf;

// The answer repeats method, path and body, so a test can read from it what reached the handler.
HttpResponse echo(const HttpRequest& request) {
  if (request.path == "/throw") throw std::runtime_error("boom");
  return HttpResponse::text(200, request.method + " " + request.path + " " + request.body);
}

// An empty result lets the request through to the handler; a response here would be sent as the
// refusal.
std::optional<HttpResponse> admitAll(const HttpRequest&) { return std::nullopt; }

TEST(HttpServer, BacklogHoldsABurstBeforeAnyAccept) {
  HttpServer server({}, admitAll, echo);
  auto port = server.listen();
  ASSERT_TRUE(port) << port.error().message();
  // Nothing accepts yet: every connection must fit in the listen queue.
  std::vector<int> sockets;
  for (int i = 0; i < 100; ++i) {
    // Non-blocking, so that connect() returns without waiting and the whole burst is under way
    // before the first result is looked at.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(*port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockets.push_back(fd);
  }
  int established = 0;
  for (int fd : sockets) {
    // A pending connect ends when the socket turns writable, and SO_ERROR then tells whether it
    // succeeded. Starting from -1 keeps a value that was not filled in from passing as success.
    pollfd watch{fd, POLLOUT, 0};
    int error = -1;
    socklen_t size = sizeof error;
    if (poll(&watch, 1, 10000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
      ++established;
    }
  }
  EXPECT_EQ(established, 100);
  server.startAccepting();
  const std::string request = "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  int answered = 0;
  for (int fd : sockets) {
    // Clearing the status flags makes the socket blocking again for the write and read below.
    fcntl(fd, F_SETFL, 0);
    answered += write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    // Twelve bytes are just "HTTP/1.1 200", enough to read the status from.
    char head[12] = {};
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 10000) == 1 && read(fd, head, sizeof head) == sizeof head) {
      EXPECT_EQ(statusOf(std::string_view(head, sizeof head)), 200);
    }
    close(fd);
  }
  EXPECT_EQ(answered, 100);
}

TEST(HttpServer, RefusalComesBeforeTheBodyIsRead) {
  HttpServer server(
      {}, [](const HttpRequest& head) -> std::optional<HttpResponse> {
        if (head.header("X-Key") != "open") return HttpResponse::text(403, "no");
        return std::nullopt;
      },
      echo);
  auto port = server.listen();
  ASSERT_TRUE(port);
  server.startAccepting();

  RawConnection refused(*port);
  // The promised body never comes: only a server that decides on the head alone answers.
  ASSERT_TRUE(refused.write("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n"));
  EXPECT_EQ(statusOf(refused.readUntilClosed()), 403);

  // With the key the check returns nothing, so the body is read and echo gets it, here from a
  // client that also sends Expect.
  auto admitted = HttpClient(*port).post("/x", "body", {{"X-Key", "open"}, {"Expect", "100-continue"}});
  EXPECT_EQ(admitted.status, 200) << admitted.failure;
  EXPECT_EQ(admitted.body, "POST /x body");
}

TEST(HttpServer, StalledAndIdlePeersAreDropped) {
  // Both limits are far below the ten seconds the reads wait, so the connection ends by the
  // server's doing and not by the test's own timeout.
  HttpLimits limits;
  limits.idleTimeout = 200ms;
  limits.ioTimeout = 200ms;
  HttpServer server(limits, admitAll, echo);
  auto port = server.listen();
  ASSERT_TRUE(port);
  server.startAccepting();

  RawConnection idle(*port);
  EXPECT_EQ(idle.readUntilClosed(10s), "") << "closed without an answer";
  RawConnection stalled(*port);
  // Ten bytes are promised and three sent. The server is left waiting for seven more and must give
  // up without calling this a request.
  ASSERT_TRUE(stalled.write("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_EQ(stalled.readUntilClosed(10s), "");
  // Dropping the two peers must not stop the server. The answer ends in a space because the echoed
  // body is empty.
  EXPECT_EQ(HttpClient(*port).get("/y").body, "GET /y ");
}

TEST(HttpServer, AThrowingHandlerLosesOnlyItsAnswer) {
  HttpServer server({}, admitAll, echo);
  auto port = server.listen();
  ASSERT_TRUE(port);
  server.startAccepting();
  HttpClient client(*port);
  EXPECT_EQ(client.get("/throw").status, 500);
  EXPECT_EQ(client.get("/fine").status, 200);
}

TEST(HttpServer, MalformedRequestsGetBadRequest) {
  HttpServer server({}, admitAll, echo);
  auto port = server.listen();
  ASSERT_TRUE(port);
  server.startAccepting();
  // In turn: a broken request line, a header line with no colon, and a chunk size that is not
  // hexadecimal.
  for (const char* request : {"NOT HTTP AT ALL\r\n\r\n", "GET / HTTP/1.1\r\nBad Header Line\r\n\r\n",
                              "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    RawConnection raw(*port);
    ASSERT_TRUE(raw.write(request));
    EXPECT_EQ(statusOf(raw.readUntilClosed()), 400) << request;
  }
}

TEST(HttpRequestParts, QueryAndHeadersAreDecoded) {
  // Broken escapes such as "%zz" and "%4" pass through unchanged, while "%D0%AF" joins two bytes
  // into one UTF-8 letter.
  const std::pair<const char*, const char*> components[] = {
      {"abc", "abc"}, {"a+b", "a b"}, {"%41%62", "Ab"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"}, {"%D0%AF", "Я"},
  };
  for (const auto& [encoded, decoded] : components) EXPECT_EQ(decodeQueryComponent(encoded), decoded) << encoded;

  HttpRequest request;
  // Header names match whatever their case, query names only exactly, and of a repeated query
  // parameter the first value wins.
  request.headers = {{"Host", "x"}, {"x-ferrywise-token", "t"}};
  request.query = {{"token", "a"}, {"token", "b"}};
  EXPECT_EQ(request.header("HOST"), "x");
  EXPECT_EQ(request.header("X-Ferrywise-Token"), "t");
  EXPECT_FALSE(request.hasHeader("Origin"));
  EXPECT_EQ(request.queryParam("token"), "a");
  EXPECT_EQ(request.queryParam("Token"), std::nullopt);
}

}  // namespace
}  // namespace ferrywise::http
