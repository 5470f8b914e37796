/*
 * Checks LAN discovery from both ends over real UDP sockets. The search tests run DiscoverServers
 * against a scripted Peer that waits for the request and then sends prepared replies; the
 * answering tests reverse this, with a Peer asking a started DiscoveryResponder. Two further
 * fixtures attach the responder to a whole server, first on loopback and then on a virtual segment
 * of network namespaces where broadcast really travels. Expected datagrams are built with
 * encodeRecord and compared byte for byte, so both directions are held to one wire form. Silence
 * can only be shown by waiting, which is why several tests take a fixed time.
 */
#include "nettransfer/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nettransfer/server.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"
#include "log_lines.h"
#include "tls_test_peer.h"

namespace ferrywise::nettransfer {

// GoogleTest finds this by argument-dependent lookup when a comparison of found servers fails. It
// has to stay outside the unnamed namespace below, where that lookup would not reach it and rows
// would be printed as raw bytes.
void PrintTo(const DiscoveredServer& server, std::ostream* out) {
  *out << '{' << server.IP << ", " << server.Hostname << ", " << server.Port << '}';
}

namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using namespace std::chrono_literals;

// Long enough for the scripted reply that comes after 200 ms, and short enough to wait out in full
// for each search case.
constexpr auto kSearchLimit = 500ms;
// The receive buffer of both sides; a longer datagram is cut and so not understood.
constexpr size_t kBufferSize = 1024;
// How long a test listens for an answer that should not come.
constexpr auto kQuiet = 250ms;

// The exact bytes a search is expected to send: an empty host name and port 0, since only an
// answer carries these. It also serves as the valid request put to responders.
const std::string kRequest = encodeRecord(DiscoveryMessage{kDiscoveryRequestMagic, "", 0, kDiscoveryVersion});

// Used both to script a server's reply and to state what a responder must send, so host, port and
// field order are all compared at once.
std::string answerText(const std::string& host, int port) {
  return encodeRecord(DiscoveryMessage{kDiscoveryResponseMagic, host, port, kDiscoveryVersion});
}

// A discovery message whose text is exactly `size` bytes, padded through its host name.
std::string messageOfSize(const char* magic, size_t size) {
  // The length with an empty host name is measured first and the rest filled with 'x', which JSON
  // does not escape, so each one adds exactly one byte. If the bare text took 90 bytes, size 1024
  // would get 934 of them. A size below the bare length would wrap the unsigned subtraction.
  auto bare = encodeRecord(DiscoveryMessage{magic, "", 8990, kDiscoveryVersion});
  return encodeRecord(DiscoveryMessage{magic, std::string(size - bare.size(), 'x'), 8990, kDiscoveryVersion});
}

// A UDP socket on a loopback address, playing the other side.
class Peer {
 public:
  // Port 0 lets the system pick a free port, which port() then reports; a given port makes the
  // constructor throw when it is already taken.
  explicit Peer(const char* address = "127.0.0.1", int port = 0) {
    socket_.open(udp::v4());
    socket_.bind(udp::endpoint(net::ip::make_address_v4(address), static_cast<unsigned short>(port)));
  }
  int port() const { return socket_.local_endpoint().port(); }
  void sendTo(const udp::endpoint& to, const std::string& bytes) { socket_.send_to(net::buffer(bytes), to); }
  void sendTo(int port, const std::string& bytes) {
    sendTo(udp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), bytes);
  }

  struct Datagram {
    std::string bytes;
    udp::endpoint sender;
  };
  // The next datagram within `limit`, if one comes.
  std::optional<Datagram> receive(std::chrono::milliseconds limit) {
    // The socket's own receive would block without end, so poll supplies the time limit. Its
    // result is 0 on timeout and negative on error, and both come back as no datagram.
    pollfd watch{socket_.native_handle(), POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    // Larger than any UDP payload, so nothing is cut here and a size mismatch is seen by the test.
    // The string then shrinks to the received length; an empty datagram gives an engaged optional
    // with empty bytes, unlike a timeout.
    Datagram datagram{std::string(65536, '\0'), {}};
    datagram.bytes.resize(socket_.receive_from(net::buffer(datagram.bytes), datagram.sender));
    return datagram;
  }

 private:
  // Declared before the socket, which is built from it and must be destroyed first.
  net::io_context io_;
  udp::socket socket_{io_};
};

// ---- Searching, against scripted servers on loopback ----

struct Reply {
  const char* from;  // the loopback address the reply is sent from
  std::string text;
  std::chrono::milliseconds delay{0};  // after the previous reply
};

// The replies go out in the listed order, and `expected` is compared in order too, so a case fixes
// the order of rows as well as their content.
struct SearchCase {
  const char* name;
  std::vector<Reply> replies;
  std::vector<DiscoveredServer> expected;
};

// The rows show what makes a server distinct: address and port together, with the first host name
// kept. The foreign replies end with a good one, so a search that gave up on a bad datagram would
// return nothing. The two padded replies mark the buffer's edge: 1024 bytes are read, 1025 are
// not.
TEST(DiscoverySearch, CollectsEachServerOnceInArrivalOrderForTheWholeLimit) {
  const SearchCase cases[] = {
      {"nobody answers", {}, {}},
      {"one server", {{"127.0.0.1", answerText("ПК-Анны", 8990)}}, {{"127.0.0.1", "ПК-Анны", 8990}}},
      {"the same address and port again, even under another name, is one row",
       {{"127.0.0.1", answerText("PC-A", 8990)}, {"127.0.0.1", answerText("PC-A", 8990)},
        {"127.0.0.1", answerText("PC-Z", 8990)}},
       {{"127.0.0.1", "PC-A", 8990}}},
      {"one address with two ports is two rows",
       {{"127.0.0.1", answerText("PC-A", 9000)}, {"127.0.0.1", answerText("PC-A", 8990)}},
       {{"127.0.0.1", "PC-A", 9000}, {"127.0.0.1", "PC-A", 8990}}},
      {"two addresses with one port are two rows, a late one included",
       {{"127.0.0.2", answerText("PC-B", 8990)}, {"127.0.0.1", answerText("PC-A", 8990), 200ms}},
       {{"127.0.0.2", "PC-B", 8990}, {"127.0.0.1", "PC-A", 8990}}},
      {"foreign datagrams are skipped and do not end the search",
       {{"127.0.0.1", kRequest},
        {"127.0.0.1", "not json"},
        {"127.0.0.1", ""},
        {"127.0.0.1", R"({"magic":"ferrywise_response","hostname":"PC-X","serverPort":1,"version":1})"},
        {"127.0.0.1", R"({"magic":"FERRYWISE_RESPONSE","hostname":"PC-X","serverPort":"1","version":1})"},
        {"127.0.0.1", messageOfSize(kDiscoveryResponseMagic, kBufferSize + 1)},
        {"127.0.0.1", answerText("PC-A", 8990)}},
       {{"127.0.0.1", "PC-A", 8990}}},
      {"an answer that just fills the buffer is read",
       {{"127.0.0.1", messageOfSize(kDiscoveryResponseMagic, kBufferSize)}},
       {{"127.0.0.1", std::string(kBufferSize - answerText("", 8990).size(), 'x'), 8990}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New sockets for each case, so a reply left unread in one case cannot reach the next.
    Peer server;
    Peer otherServer("127.0.0.2");
    std::optional<Peer::Datagram> request;
    // DiscoverServers blocks its caller for the whole limit, so the scripted side needs a thread
    // of its own. The replies go to the address the request came from, which is known only once it
    // has arrived.
    std::thread serverSide([&] {
      request = server.receive(5000ms);
      if (!request) return;
      for (const auto& reply : c.replies) {
        // Delays add up: a reply with 200 ms leaves that long after the one before it, still
        // inside the 500 ms limit.
        std::this_thread::sleep_for(reply.delay);
        (std::string(reply.from) == "127.0.0.1" ? server : otherServer).sendTo(request->sender, reply.text);
      }
    });
    auto started = Clock::now();
    auto found = DiscoverServers(kSearchLimit, DiscoveryOptions{server.port(), "127.0.0.1"});
    auto took = Clock::now() - started;
    // Joined before any ASSERT, because leaving the scope with a joinable thread would end the
    // process. The join also makes the thread's write to `request` visible here.
    serverSide.join();

    ASSERT_TRUE(request) << "no request arrived";
    EXPECT_EQ(request->bytes, kRequest);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, c.expected);
    // Replies, even several, must not shorten the search, as a later server could still answer.
    EXPECT_GE(took, kSearchLimit) << "the search ended before its limit";
  }
}

// Three cases fail while the address is being formed: text that is no address, an IPv6 address,
// and 70000, which does not fit a 16-bit port. Port 0 passes that step and fails only on sending,
// hence its different message.
TEST(DiscoverySearch, AddressAndSendFailuresAreErrors) {
  struct Case {
    DiscoveryOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{kDiscoveryPort, "not-an-address"}, "ошибка адреса broadcast: "},
      {{kDiscoveryPort, "::1"}, "ошибка адреса broadcast: "},
      {{70000, "127.0.0.1"}, "ошибка адреса broadcast: недопустимый номер порта: 70000"},
      {{0, "127.0.0.1"}, "ошибка отправки broadcast: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.searchAddress + ":" + std::to_string(c.options.port));
    auto found = DiscoverServers(kSearchLimit, c.options);
    ASSERT_FALSE(found);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The system's own error text may follow it and is printed on failure.
    EXPECT_EQ(found.error().message().rfind(c.message, 0), 0u) << found.error().message();
  }
}

// ---- Answering, on loopback ----

DiscoveryOptions loopbackResponder(int port = 0) { return DiscoveryOptions{port, "255.255.255.255", "127.0.0.1"}; }

// Holds a responder already answering on a free loopback port, and a peer to ask it. The 9000
// given to start is the server port it advertises, not the UDP port it listens on.
class DiscoveryResponderTest : public ::testing::Test {
 protected:
  DiscoveryResponder responder{"ПК-Анны", loopbackResponder()};
  Peer asker;

  void SetUp() override {
    // start returns an error or nothing, so an empty result is success. A fatal failure here keeps
    // the test body from running.
    auto failed = responder.start(9000);
    ASSERT_FALSE(failed) << failed->message();
  }
  // Sends one request and waits for one answer; no value means silence. It also checks that the
  // answer leaves from the port that was asked, which a responder replying through a second socket
  // would fail.
  std::optional<std::string> ask(const std::string& request, Peer& from, std::chrono::milliseconds wait = 5000ms) {
    from.sendTo(responder.port(), request);
    auto answer = from.receive(wait);
    if (!answer) return std::nullopt;
    EXPECT_EQ(answer->sender.port(), responder.port());
    return answer->bytes;
  }
};

// Only the magic and the field types decide whether a request is answered: a newer version, a
// missing version, and a filled host name and port all get the same answer. The last request fills
// the 1024-byte buffer exactly.
TEST_F(DiscoveryResponderTest, AnswersEveryRightRequestToItsSender) {
  const auto expected = answerText("ПК-Анны", 9000);
  const std::string requests[] = {
      kRequest,
      R"({"magic":"FERRYWISE_DISCOVERY","hostname":"","serverPort":0,"version":2})",
      R"({"magic":"FERRYWISE_DISCOVERY","hostname":"PC-B","serverPort":8990})",
      messageOfSize(kDiscoveryRequestMagic, kBufferSize),
  };
  for (const auto& request : requests) EXPECT_EQ(ask(request, asker), expected) << request.substr(0, 100);

  // A second address shows that the answer follows the sender of each request rather than the
  // first one seen.
  Peer otherAsker("127.0.0.2");
  EXPECT_EQ(ask(kRequest, otherAsker), expected);
}

// Covers an answer in place of a request, text that is not JSON, an empty datagram, a magic in the
// wrong case, a port given as a string, and a request one byte too long. The closing request
// proves that none of them ended the receiving loop.
TEST_F(DiscoveryResponderTest, IgnoresForeignDatagramsAndGoesOn) {
  const std::string foreign[] = {
      answerText("PC-B", 8990),
      "not json",
      "",
      R"({"magic":"ferrywise_discovery","hostname":"","serverPort":0,"version":1})",
      R"({"magic":"FERRYWISE_DISCOVERY","hostname":"","serverPort":"0","version":1})",
      messageOfSize(kDiscoveryRequestMagic, kBufferSize + 1),
  };
  // Each silent datagram costs the full 250 ms, so the six take about a second and a half.
  for (const auto& datagram : foreign) EXPECT_EQ(ask(datagram, asker, kQuiet), std::nullopt) << datagram.substr(0, 100);
  EXPECT_EQ(ask(kRequest, asker), answerText("ПК-Анны", 9000));
}

TEST_F(DiscoveryResponderTest, StopEndsAnsweringAndFreesThePort) {
  // Read while the responder runs, since the port is needed again after the stop.
  int port = responder.port();
  responder.stop();
  // A second stop must return quietly.
  responder.stop();
  asker.sendTo(port, kRequest);
  EXPECT_EQ(asker.receive(kQuiet), std::nullopt);
  Peer taker("127.0.0.1", port);  // binds only when the responder has let the port go
}

// start reports a busy port with one message and an unusable address or port number with another.
// Port -1 has to be refused by a range check, as a plain cast to 16 bits would turn it into 65535.
TEST(DiscoveryResponder, PortThatCannotBeHadIsAnError) {
  // Keeps its port bound until the end of the test, so the first case cannot get it.
  Peer holder;
  struct Case {
    DiscoveryOptions options;
    const char* message;
  };
  const Case cases[] = {
      {loopbackResponder(holder.port()), "Ошибка запуска UDP Listener: "},
      {DiscoveryOptions{0, "", "not-an-address"}, "Ошибка адреса UDP Discovery: "},
      {loopbackResponder(-1), "Ошибка адреса UDP Discovery: недопустимый номер порта: -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DiscoveryResponder responder("PC", c.options);
    auto failed = responder.start(9000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message().rfind(c.message, 0), 0u) << failed->message();
    // Stopping after a failed start has to return, as it does for a responder that was never
    // started.
    responder.stop();
  }
  DiscoveryResponder neverStarted("PC");
  neverStarted.stop();
}

// ---- With a server ----

class LanServerDiscoveryTest : public ::testing::Test {
 protected:
  // Declared before the platform, which is built on it and is destroyed first.
  ferrywise::testing::TempDrive drive;
  platform::Platform platform = ferrywise::testing::platformOn(drive, {{"USERPROFILE", "C:\\Users\\anna"}});
  std::shared_ptr<testing::LogLines> logs = std::make_shared<testing::LogLines>();
  // The threads of every server a test started: waited for once the test has let its servers go.
  std::vector<std::shared_ptr<platform::DetachedThreads>> serverThreads;

  // Runs after the test body, so the servers held by its local variables have been released. Each
  // thread group gets up to five seconds to finish, while the drive and platform still exist.
  void TearDown() override {
    for (const auto& threads : serverThreads) EXPECT_TRUE(threads->waitForNone(std::chrono::seconds(5)));
  }

  // A started server on loopback with a responder on `udpPort`; the responder stays reachable through the
  // returned pointer while the server owns it.
  std::pair<std::shared_ptr<Server>, DiscoveryResponder*> startServer(int udpPort) {
    // The lambda copies the shared pointer instead of capturing the fixture, so a line logged late
    // still has somewhere to go.
    auto server = NewServer(platform, 0, [logs = logs](const std::string& line) { logs->add(line); },
                            ServerOptions{"127.0.0.1"});
    // Kept apart from the server, which is gone by the time TearDown waits.
    serverThreads.push_back(server->threads());
    auto responder = std::make_unique<DiscoveryResponder>("ПК-Анны", loopbackResponder(udpPort));
    // Taken before the move empties the unique_ptr. It stays usable only while the returned server
    // is held.
    auto* raw = responder.get();
    // Set before Start, which also starts the responder; the tests never start it themselves.
    server->SetDiscovery(std::move(responder));
    auto failed = server->Start();
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_FALSE(failed) << failed->message();
    return {server, raw};
  }
};

// The server listens on a port chosen by the system, so the answer can match only if the responder
// was given the real port and not the configured 0.
TEST_F(LanServerDiscoveryTest, RunningServerAnswersWithItsPortUntilStopped) {
  auto [server, responder] = startServer(0);
  int udpPort = responder->port();
  Peer asker;
  asker.sendTo(udpPort, kRequest);
  auto answer = asker.receive(5000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, answerText("ПК-Анны", server->Port()));

  server->Stop();
  asker.sendTo(udpPort, kRequest);
  EXPECT_EQ(asker.receive(kQuiet), std::nullopt);
}

// Discovery is optional to a server: Start succeeds although the UDP port is taken, the failure
// appears as one log line, and the TCP port still accepts a connection.
TEST_F(LanServerDiscoveryTest, HeldDiscoveryPortIsLoggedOnceAndTheServerRunsOn) {
  Peer holder;
  auto [server, responder] = startServer(holder.port());
  EXPECT_EQ(logs->count("Ошибка запуска UDP Listener: "), 1u);
  EXPECT_TRUE(testing::dial(server->Port())) << "the server stopped with its discovery";
  server->Stop();
}

// ---- On a network segment of namespaces ----

// A segment 192.0.2.0/24 made of network namespaces: the searcher at .1 (on a bridge, which also carries
// the limited broadcast) and two server computers at .2 and .3. Threads enter a namespace to open sockets
// there, so nothing is ever sent on this machine's own interfaces.
class DiscoveryOnSegment : public ::testing::Test {
 protected:
  // The process id keeps runs going on at the same time from creating or deleting each other's
  // namespaces.
  const std::string prefix = "fwdisc" + std::to_string(::getpid());
  const std::string searcher = prefix + "s";
  const std::string computerA = prefix + "a";
  const std::string computerB = prefix + "b";

  ferrywise::testing::TempDrive drive;
  platform::Platform platform = ferrywise::testing::platformOn(drive, {{"USERPROFILE", "C:\\Users\\anna"}});

  // Making namespaces needs privileges and the ip tool. A failure at any step removes what was
  // already made and skips the test, naming the command that failed.
  void SetUp() override {
    std::string failed = build();
    if (!failed.empty()) {
      removeNamespaces();
      GTEST_SKIP() << "network namespaces cannot be made here (" << failed << ")";
    }
  }
  void TearDown() override { removeNamespaces(); }

  // Runs `body` on a thread inside namespace `name`; sockets and threads it starts live there.
  void inNamespace(const std::string& name, const std::function<void()>& body) {
    // setns moves only the calling thread, so a short-lived one is used and the test's own thread
    // stays where it was. It is joined at once, which keeps the captured references valid.
    std::thread([&] {
      int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      // The thread stays in the namespace after the descriptor is closed.
      if (fd >= 0) ::close(fd);
      if (entered) {
        body();
      } else {
        ADD_FAILURE() << "cannot enter namespace " << name;
      }
    }).join();
  }

  // The responder gets no options, so both computers use the same default UDP port; separate
  // namespaces keep them from colliding. A tcpPort of 0 leaves the choice to the system.
  std::shared_ptr<Server> startServer(const std::string& computer, const std::string& hostName, int tcpPort) {
    std::shared_ptr<Server> server;
    inNamespace(computer, [&] {
      server = NewServer(platform, tcpPort, nullptr);
      server->SetDiscovery(std::make_unique<DiscoveryResponder>(hostName));
      auto failed = server->Start();
      EXPECT_FALSE(failed) << failed->message();
    });
    return server;
  }

  // Searches with default options from the bridge's namespace. Answers may arrive in either order,
  // so they are sorted by address for comparison. The ASSERT leaves only the lambda, so a failed
  // search returns an empty list with the failure recorded.
  std::vector<DiscoveredServer> search() {
    std::vector<DiscoveredServer> found;
    inNamespace(searcher, [&] {
      auto result = DiscoverServers(kSearchLimit);
      ASSERT_TRUE(result) << result.error().message();
      found = *result;
    });
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.IP < b.IP; });
    return found;
  }

 private:
  // The first command that failed; empty when the segment stands.
  std::string build() {
    // The order matters: a namespace must exist before devices go into it, and the bridge must be
    // up before a route can use it. The default route gives the limited broadcast an interface to
    // leave by.
    std::vector<std::string> commands = {
        "ip netns add " + searcher,
        "ip netns add " + computerA,
        "ip netns add " + computerB,
        "ip -n " + searcher + " link add fwbr type bridge",
        "ip -n " + searcher + " addr add 192.0.2.1/24 dev fwbr",
        "ip -n " + searcher + " link set fwbr up",
        "ip -n " + searcher + " route add default dev fwbr",
    };
    const std::pair<const std::string*, const char*> computers[] = {{&computerA, "192.0.2.2"},
                                                                    {&computerB, "192.0.2.3"}};
    for (const auto& [computer, address] : computers) {
      // Built from the name's last letter: "fwdisc123a" gives "fwpa". The two ports share the
      // searcher's namespace and so need different names.
      std::string port = "fwp" + computer->substr(computer->size() - 1);
      // A veth pair works as a cable: one end becomes a bridge port at the searcher, the other is
      // the computer's eth0.
      commands.push_back("ip link add " + port + " netns " + searcher + " type veth peer name eth0 netns " + *computer);
      commands.push_back("ip -n " + searcher + " link set " + port + " master fwbr up");
      commands.push_back("ip -n " + *computer + " addr add " + address + "/24 dev eth0");
      commands.push_back("ip -n " + *computer + " link set eth0 up");
      commands.push_back("ip -n " + *computer + " link set lo up");
    }
    for (const auto& command : commands) {
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return command;
    }
    return {};
  }
  void removeNamespaces() {
    for (const auto& name : {searcher, computerA, computerB}) {
      // The result is ignored because a namespace may not exist, after a partial build or an
      // earlier removal.
      std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
    }
  }
};

// Searches three times as servers stop, so a stopped server must vanish while the other keeps
// answering. One TCP port is fixed and one chosen by the system, and each has to be reported
// correctly.
TEST_F(DiscoveryOnSegment, BroadcastFindsEveryRunningServerWithItsTcpPort) {
  auto serverA = startServer(computerA, "PC-A", 9000);
  auto serverB = startServer(computerB, "PC-B", 0);
  ASSERT_TRUE(serverA && serverB);
  std::vector<DiscoveredServer> both = {{"192.0.2.2", "PC-A", 9000}, {"192.0.2.3", "PC-B", serverB->Port()}};
  EXPECT_EQ(search(), both);

  serverA->Stop();
  std::vector<DiscoveredServer> onlyB = {both[1]};
  EXPECT_EQ(search(), onlyB);
  serverB->Stop();
  EXPECT_EQ(search(), std::vector<DiscoveredServer>{});
}

TEST_F(DiscoveryOnSegment, OwnAddressesAreTheIPv4OnesOtherThanLoopback) {
  // The computer has 127.0.0.1 on lo, 192.0.2.2 and an IPv6 link-local address on eth0.
  std::vector<std::string> addresses;
  // Run inside the namespace, so the result depends on the addresses set up there and not on this
  // machine's.
  inNamespace(computerA, [&] { addresses = GetLocalIPs(*platform.environment); });
  EXPECT_EQ(addresses, std::vector<std::string>{"192.0.2.2"});
}

}  // namespace
}  // namespace ferrywise::nettransfer
