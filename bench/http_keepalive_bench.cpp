// Small calls to the shell over one kept-alive connection against the same calls over a fresh connection
// each, in one run: prints both medians and their ratio (goal: kept-alive no slower, median under 1 ms).
// Usage: http_keepalive_bench [calls]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/platform.h"
#include "shell/http_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // As browsers do.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Sends one call and reads its whole answer; false when the connection failed. `closing` tells whether the
// server ends the connection after this answer.
bool call(int fd, const std::string& request, bool& closing) {
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  std::string answer;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    answer.append(buffer, static_cast<size_t>(n));
    size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    size_t lengthAt = answer.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd) return false;
    size_t length = std::strtoul(answer.c_str() + lengthAt + 16, nullptr, 10);
    if (answer.size() < headEnd + 4 + length) continue;
    closing = answer.find("Connection: close") < headEnd;
    return answer.compare(0, 12, "HTTP/1.1 200") == 0;
  }
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto platform = ferrywise::platform::makeHostPlatform();
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().message().c_str());
    return 2;
  }
  ferrywise::app::App app(*platform);
  ferrywise::shell::HttpShell shell(app);
  if (auto failed = shell.start()) {
    std::fprintf(stderr, "%s\n", failed->message().c_str());
    return 2;
  }
  int port = shell.port();
  std::string request = "POST /rpc/GetAvailableDrives HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nX-Ferrywise-Token: " + shell.sessionToken() +
                        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";

  std::vector<double> kept, fresh;
  int keptFd = connectTo(port);
  int reconnects = 0;
  // Interleaved, so both see the same machine load.
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    bool closing = false;
    if (!call(keptFd, request, closing)) {
      std::fprintf(stderr, "kept-alive call %d failed\n", i);
      return 1;
    }
    kept.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (closing) {
      // As a browser would: the next call opens a new connection.
      close(keptFd);
      keptFd = connectTo(port);
      ++reconnects;
    }

    start = Clock::now();
    int fd = connectTo(port);
    bool ok = call(fd, request, closing);
    close(fd);
    if (!ok) {
      std::fprintf(stderr, "fresh call %d failed\n", i);
      return 1;
    }
    fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  close(keptFd);
  double keptMedian = medianMs(kept), freshMedian = medianMs(fresh);
  double keptWorst = *std::max_element(kept.begin(), kept.end());
  std::printf("calls: %d each; the server closed the kept-alive connection %d times\n", calls, reconnects);
  std::printf("kept-alive median %.3f ms (worst %.3f ms)\nfresh median %.3f ms\n", keptMedian, keptWorst, freshMedian);
  std::printf("ratio kept-alive/fresh: %.2f (goal: at most 1.00; kept-alive median under 1 ms)\n",
              keptMedian / freshMedian);
  shell.stop();
  return 0;
}
