// The LAN transfer measured, one side per process (each with the platform the environment maps, as the
// program itself: FERRYWISE_DRIVES, USERPROFILE, TEMP):
//   lan_bench serve <port> <selection path>       starts a sender's server on 127.0.0.1 serving the selection
//                                                  path of the current profile, prints its PIN, and serves
//                                                  until standard input ends
//   lan_bench receive <port> <pin> <selection path> receives that selection into the current profile
//   lan_bench direct <source profile> <selection path> moves it from another profile on this PC
//   lan_bench tls <bytes>                          sends that many bytes through a bare TLS connection on
//                                                  loopback, both ends in this process, with the settings
//                                                  and the library of the LAN transfer
// Each but serve prints the seconds its work took.
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "app/app.h"
#include "nettransfer/tls_connection.h"
#include "nettransfer/tls_identity.h"

using namespace ferrywise;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int fail(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

std::unique_ptr<app::App> hostApp() {
  auto platform = platform::makeHostPlatform();
  if (!platform) {
    std::cerr << platform.error().message() << "\n";
    std::exit(2);
  }
  auto app = std::make_unique<app::App>(*platform);
  app->setLanNetwork({"127.0.0.1", "127.255.255.255"});
  return app;
}

int bareTls(int64_t bytes) {
  namespace net = boost::asio;
  auto identity = nettransfer::GenerateInMemTLSCert();
  if (!identity) return fail(identity.error().message());
  net::ssl::context tls(net::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  SSL_CTX_use_certificate(tls.native_handle(), identity->certificate.get());
  SSL_CTX_use_PrivateKey(tls.native_handle(), identity->privateKey.get());
  auto io = std::make_shared<net::io_context>();
  net::ip::tcp::acceptor acceptor(*io, {net::ip::make_address("127.0.0.1"), 0});
  int port = acceptor.local_endpoint().port();
  constexpr size_t kBlock = 1 << 20;
  std::thread sender([&] {
    net::ip::tcp::socket socket(*io);
    acceptor.accept(socket);
    auto connection = nettransfer::TlsConnection::accept(io, std::move(socket), tls, Clock::now() + std::chrono::seconds(10));
    if (!connection) return;
    std::string block(kBlock, 'x');
    for (int64_t sent = 0; sent < bytes; sent += kBlock) {
      if ((*connection)->write(std::string_view(block).substr(0, std::min<int64_t>(kBlock, bytes - sent)))) return;
    }
  });
  auto connection = nettransfer::TlsConnection::connect("127.0.0.1", port, std::chrono::seconds(10));
  if (!connection) return fail(connection.error().message());
  auto start = Clock::now();
  std::vector<char> buffer(kBlock);
  for (int64_t got = 0; got < bytes; got += kBlock) {
    size_t size = static_cast<size_t>(std::min<int64_t>(kBlock, bytes - got));
    if (auto failed = (*connection)->readExact(std::span<char>(buffer.data(), size))) return fail(failed->message());
  }
  double seconds = secondsSince(start);
  sender.join();
  std::cout << seconds << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "serve") {
    auto app = hostApp();
    auto info = app->StartLANServer(std::stoi(args[1]));
    if (!info) return fail(info.error().message());
    if (auto failed = app->SetLANServerSelectedItems({args[2]}, "")) return fail(failed->message());
    std::cout << info->PIN << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    app->StopLANServer();
    return 0;
  }
  if (args.size() == 4 && args[0] == "receive") {
    auto app = hostApp();
    auto start = Clock::now();
    if (auto failed = app->StartLANClientTransfer("127.0.0.1", std::stoi(args[1]), args[2], {args[3]}, "direct", "",
                                                  "", false)) {
      return fail(failed->message());
    }
    std::cout << secondsSince(start) << "\n";
    return 0;
  }
  if (args.size() == 3 && args[0] == "direct") {
    auto app = hostApp();
    auto start = Clock::now();
    if (auto failed = app->StartRestoreOperation(args[1], {args[2]}, "direct", "", "", false)) {
      return fail(failed->message());
    }
    std::cout << secondsSince(start) << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "tls") return bareTls(std::stoll(args[1]));
  std::cerr << "usage: see the head of bench/lan_bench.cpp\n";
  return 2;
}
