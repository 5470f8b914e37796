/*
 * Drives a running HttpShell over real local connections and checks what a client gets back from
 * calls, assets, the event stream, dialogs and shutdown. The fixture starts the server, gives it
 * to the App as its shell and then reads the port and token that requests are built from. Dialog
 * tests need three parties: a StreamReader in the place of the page, a call that blocks in a
 * second thread, and a post that answers the dialog by the id read from the stream.
 */
#include "shell/http_shell.h"

#include <gtest/gtest.h>

#include <future>

#include "support/http_client.h"
#include "support/test_platform.h"

namespace ferrywise::shell {
namespace {

using namespace std::chrono_literals;
using ferrywise::testing::HttpAnswer;
using ferrywise::http::HttpFields;
using ferrywise::testing::HttpClient;
using ferrywise::testing::platformOn;
using ferrywise::testing::RawConnection;
using ferrywise::testing::statusOf;
using ferrywise::testing::StreamReader;
using ferrywise::testing::TempDrive;

class HttpShellTest : public ::testing::Test {
 protected:
  // The 500 ms default keeps the tests that wait for a dialog to be cancelled short, and lets
  // gtest construct the fixture without arguments.
  explicit HttpShellTest(std::chrono::milliseconds pageGrace = 500ms)
      : app(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})), shell(app, pageGrace) {
    drive.makeDir("Users/Bob");
    drive.writeFile("Picked/a.bin", 100);
    // start() gives back an error or nothing, so false means success. The ASSERT macros return
    // from the function and cannot be used in a constructor, hence EXPECT.
    EXPECT_FALSE(shell.start());
    app.startup(&shell);
    port = shell.port();
    token = shell.sessionToken();
  }

  HttpAnswer post(const std::string& path, const std::string& body, HttpFields headers = {}) {
    // Empty headers stand for the normal token, so a test that wants a request without credentials
    // must pass some other header, as the "no credentials" row does with X-Other.
    if (headers.empty()) headers = {{"X-Ferrywise-Token", token}};
    return HttpClient(port).post(path, body, headers);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // The head of a request with the token, ready for more header lines or a body.
  std::string requestHead(const std::string& method, const std::string& path) const {
    // The blank line that closes the head is not written here. A caller has to end its own header
    // lines with an extra CRLF, or the server goes on waiting for headers.
    return method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Ferrywise-Token: " + token + "\r\n";
  }

  // Waits for a dialog event, then takes the first one at or after `from` and parses the JSON of
  // its data line. Returns an empty id when there is none, since ASSERT cannot be used in a
  // function that returns a value.
  static std::string dialogId(StreamReader& reader, size_t from = 0) {
    EXPECT_TRUE(reader.waitFor("event: shell-dialog"));
    std::string text = reader.text();
    size_t event = text.find("event: shell-dialog", from);
    if (event == std::string::npos) return "";
    size_t data = text.find("data: ", event);
    size_t end = text.find('\n', data);
    // The prefix "data: " is six characters long, so the JSON starts at data + 6 and runs for end
    // - data - 6 characters up to the line break.
    return Json::parse(text.substr(data + 6, end - data - 6))["id"].get<std::string>();
  }

  // The order of these members matters: app is built on drive and shell on app. Destruction runs
  // backwards, so the server goes before the objects it was built from.
  TempDrive drive;
  app::App app;
  HttpShell shell;
  int port = 0;
  std::string token;
};

TEST_F(HttpShellTest, PageUrlCarriesA128BitToken) {
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(shell.pageUrl(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
  EXPECT_EQ(shell.pageOrigin(), "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(HttpShellTest, FirstLoadSetsTheSessionCookieAndServesAssets) {
  HttpClient client(port);
  auto page = client.get("/?token=" + token);
  ASSERT_EQ(page.status, 200) << page.failure;
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Ferrywise"), std::string::npos);
  std::string cookieName = "ferrywise_session_" + std::to_string(port);
  std::string cookie = page.header("Set-Cookie");
  EXPECT_EQ(cookie.rfind(cookieName + "=" + token + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  // Another cookie stands in front to show that the session is found by name within the header and
  // not by its position.
  HttpFields withCookie{{"Cookie", "other=1; " + cookieName + "=" + token}};
  auto logo = client.get("/logo.png", withCookie);
  ASSERT_EQ(logo.status, 200) << logo.failure;
  EXPECT_EQ(logo.header("Content-Type"), "image/png");
  EXPECT_EQ(logo.body.substr(0, 4), "\x89PNG");
  EXPECT_EQ(client.get("/", withCookie).status, 200);
  // With a valid cookie an unknown asset is a 404, while the requests further down without one get
  // 403 even for a logo that exists.
  EXPECT_EQ(client.get("/missing.js", withCookie).status, 404);
  EXPECT_EQ(client.get("/a/b", withCookie).status, 404);

  // This wrong token has the full 32 characters, so it has to fail on its content and not on its
  // length.
  EXPECT_EQ(client.get("/?token=0123456789abcdef0123456789abcdef").status, 403);
  EXPECT_EQ(client.get("/?token=").status, 403);
  EXPECT_EQ(client.get("/").status, 403);
  EXPECT_EQ(client.get("/logo.png").status, 403);
  EXPECT_EQ(client.get("/logo.png?token=" + token).status, 403) << "the query token opens only the page";
}

TEST_F(HttpShellTest, TwoInstancesKeepTheirSessionsApart) {
  app::App otherApp(platformOn(drive, {}));
  HttpShell other(otherApp);
  ASSERT_FALSE(other.start());
  auto first = HttpClient(port).get("/?token=" + token).header("Set-Cookie");
  auto second = HttpClient(other.port()).get("/?token=" + other.sessionToken()).header("Set-Cookie");
  std::string firstName = first.substr(0, first.find('='));
  std::string secondName = second.substr(0, second.find('='));
  // An empty first name would also differ from the second, so the comparison below could pass
  // without any cookie having been set.
  EXPECT_FALSE(firstName.empty());
  EXPECT_NE(firstName, secondName) << "a browser shares cookies across ports";
}

TEST_F(HttpShellTest, EveryRequestIsCheckedForTokenHostAndOrigin) {
  std::string cookieName = "ferrywise_session_" + std::to_string(port);
  std::string local = "localhost:" + std::to_string(port);
  struct Case {
    const char* what;
    HttpFields headers;
    int status;
  };
  // A token in the header or in the cookie named after the port is enough by itself. The rows with
  // a foreign host or origin carry the right token, so their 403 can come from the address alone.
  const Case cases[] = {
      {"token header", {{"X-Ferrywise-Token", token}}, 200},
      {"cookie", {{"Cookie", cookieName + "=" + token}}, 200},
      {"no credentials", {{"X-Other", "1"}}, 403},
      {"wrong token", {{"X-Ferrywise-Token", std::string(32, '0')}}, 403},
      {"wrong cookie", {{"Cookie", cookieName + "=" + std::string(32, '0')}}, 403},
      {"token in another cookie", {{"Cookie", "session=" + token}}, 403},
      {"token in the cookie of a fixed name", {{"Cookie", "ferrywise_session=" + token}}, 403},
      {"localhost host", {{"X-Ferrywise-Token", token}, {"Host", local}}, 200},
      {"foreign host", {{"X-Ferrywise-Token", token}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"host on another port", {{"X-Ferrywise-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
      {"own origin", {{"X-Ferrywise-Token", token}, {"Origin", "http://" + host()}}, 200},
      {"localhost origin", {{"X-Ferrywise-Token", token}, {"Origin", "http://" + local}}, 200},
      {"foreign origin", {{"X-Ferrywise-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"opaque origin", {{"X-Ferrywise-Token", token}, {"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    auto answer = post("/rpc/GetAvailableDrives", "[]", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.failure;
    // Failed calls are answered with status 200 as well, so the body is what proves that the
    // operation ran.
    if (c.status == 200) {
      EXPECT_EQ(answer.body, R"({"result":["C:\\"]})") << c.what;
    }
  }
}

TEST_F(HttpShellTest, BadCallsGetErrorsAndTheServerStaysUp) {
  // Small in bytes, large once parsed.
  std::string manyValues = "[";
  // The loop writes kMaxJsonValues zeros and the closing piece adds one more, which puts the array
  // just over the limit at about two bytes a value.
  for (size_t i = 0; i < kMaxJsonValues; ++i) manyValues += "0,";
  manyValues += "0]";
  // Brackets inside a string are not nesting, so the quoted run passes the depth check and fails
  // on the argument count, while 33 real levels are refused as too deep.
  const std::pair<std::string, std::string> bodies[] = {
      {"", "тело запроса должно быть массивом JSON"},
      {"{\"a\":1}", "тело запроса должно быть массивом JSON"},
      {"[1,", "тело запроса должно быть массивом JSON"},
      {"\xff\xfe", "тело запроса должно быть массивом JSON"},
      {"[\"x\"]", "неверное число аргументов: ожидается 0, получено 1"},
      {"[\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"]", "неверное число аргументов: ожидается 0, получено 1"},
      {std::string(33, '[') + std::string(33, ']'), "слишком глубокая вложенность JSON"},
      {manyValues, "слишком много значений в JSON"},
  };
  for (const auto& [body, message] : bodies) {
    auto answer = post("/rpc/GetCurrentUserPath", body);
    ASSERT_EQ(answer.status, 200) << answer.failure;
    EXPECT_EQ(Json::parse(answer.body)["error"], message) << body;
  }

  auto unknown = post("/rpc/FormatDisk", "[]");
  ASSERT_EQ(unknown.status, 404) << unknown.failure;
  EXPECT_EQ(Json::parse(unknown.body)["error"], "неизвестная операция: FormatDisk");
  EXPECT_EQ(post("/rpc/", "[]").status, 404);
  EXPECT_EQ(post("/rpc/a/b", "[]").status, 404);

  // The text alone is 10 bytes over the limit. This is refused as a request with 413, unlike the
  // bodies above, whose errors come inside a 200 answer.
  auto huge = post("/rpc/GetCurrentUserPath", "[\"" + std::string(kMaxRequestBytes + 10, 'a') + "\"]");
  EXPECT_EQ(huge.status, 413) << huge.failure;

  // A correct call at the end shows that none of the bad ones left the server unable to answer.
  EXPECT_EQ(post("/rpc/GetCurrentUserPath", "[]").body, R"({"result":"C:\\Users\\Bob"})");
}

TEST_F(HttpShellTest, DeepNestingIsRefusedBeforeParsing) {
  // Under the size cap, but a parser would build millions of nested values.
  for (const char* open : {"[", "{\"a\":"}) {
    // For "[" the 8 MiB come to 8,388,608 open levels, none of them closed.
    std::string body;
    while (body.size() < 8 * 1024 * 1024) body += open;
    // No dialog is open in this test, yet the last path answers with the nesting error and not
    // with 404, so the body is checked before the dialog id is looked up.
    for (const char* path : {"/rpc/GetCurrentUserPath", "/shell/list", "/shell/dialog/dialog-1"}) {
      auto answer = post(path, body);
      ASSERT_EQ(answer.status, 200) << path << " " << answer.failure;
      EXPECT_EQ(Json::parse(answer.body)["error"], "слишком глубокая вложенность JSON") << path;
    }
  }
}

TEST_F(HttpShellTest, ChunkedBodyIsCappedWhileItIsRead) {
  RawConnection raw(port);
  // A chunked request announces no total length, so the cap cannot be applied from the headers as
  // it could with Content-Length.
  ASSERT_TRUE(raw.write(requestHead("POST", "/rpc/GetCurrentUserPath") + "Transfer-Encoding: chunked\r\n\r\n"));
  // More than the cap, and never finished: only a server that counts while reading can answer at all.
  std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
  // The chunk size line is hexadecimal: 100000 is 1,048,576 bytes. Sending ends once the total is
  // more than one chunk past the cap, or sooner if a write fails because the server has closed the
  // connection.
  size_t sent = 0;
  while (sent <= kMaxRequestBytes + chunk.size() && raw.write(chunk)) sent += chunk.size();
  EXPECT_EQ(statusOf(raw.readUntilClosed()), 413);
  EXPECT_EQ(post("/rpc/GetCurrentUserPath", "[]").status, 200);
}

TEST_F(HttpShellTest, HeaderFloodsAreCut) {
  std::string many = requestHead("POST", "/rpc/GetCurrentUserPath");
  // These lines are tiny, so it is their number that gets the request refused; the flood below
  // sends long lines instead.
  for (int i = 0; i < 200; ++i) many += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  RawConnection counted(port);
  ASSERT_TRUE(counted.write(many + "Content-Length: 2\r\n\r\n[]"));
  EXPECT_EQ(statusOf(counted.readUntilClosed()), 431);

  // No token at all, and far more header text than any request needs: refused long before it ends.
  RawConnection flood(port);
  ASSERT_TRUE(flood.write("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
  std::string line = "X-Flood: " + std::string(1000, 'x') + "\r\n";
  // The 64 MiB bound lets the test end with a failure, and not run on without end, if the server
  // never stops reading. A flood line is 1011 bytes, and the blank line that would end the head is
  // never sent.
  size_t sent = 0;
  while (sent < 64 * 1024 * 1024 && flood.write(line)) sent += line.size();
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the server kept reading header lines";
  EXPECT_EQ(statusOf(flood.readUntilClosed()), 431);

  EXPECT_EQ(post("/rpc/GetCurrentUserPath", "[]").status, 200);
}

TEST_F(HttpShellTest, CallsShareAKeptAliveConnection) {
  // One client is kept for all the calls, because the post() helper makes a new one each time and
  // could not show that a connection is reused.
  HttpClient client(port);
  for (int i = 0; i < 20; ++i) {
    auto answer = client.post("/rpc/GetCurrentUserPath", "[]", {{"X-Ferrywise-Token", token}});
    ASSERT_EQ(answer.status, 200) << answer.failure;
  }
  EXPECT_EQ(client.connectionsOpened(), 1);
}

TEST_F(HttpShellTest, ABurstOfConnectionsIsServedWhole) {
  std::vector<std::unique_ptr<RawConnection>> burst;
  // All 100 connections are opened before the first request is written, so the server has to hold
  // them at the same time.
  for (int i = 0; i < 100; ++i) burst.push_back(std::make_unique<RawConnection>(port));
  // Connection: close makes the server hang up after its answer, which is what readUntilClosed
  // waits for.
  std::string request = requestHead("POST", "/rpc/GetCurrentUserPath") + "Content-Length: 2\r\nConnection: close\r\n\r\n[]";
  for (auto& connection : burst) ASSERT_TRUE(connection->write(request));
  int served = 0;
  for (auto& connection : burst) served += statusOf(connection->readUntilClosed()) == 200;
  EXPECT_EQ(served, 100);
}

TEST_F(HttpShellTest, EventsReachTheStreamAsJson) {
  StreamReader reader(port, token);
  // The server's greeting shows that the stream is open. An event sent before that could find no
  // page to go to.
  ASSERT_TRUE(reader.waitFor(": connected"));
  shell.sendEvent("log", "Путь C:\\a &lt;b&gt;");
  shell.sendEvent("progress", Json{{"file", "x.bin"}, {"copied", 65536}});
  ASSERT_TRUE(reader.waitFor(R"(data: {"file":"x.bin","copied":65536})"));
  // The log text was sent first, so it should be there once the progress event is. A plain string
  // travels as JSON too: it gains quotes and its backslash is doubled, while the entities stay as
  // they were.
  EXPECT_NE(reader.text().find("event: log\ndata: \"Путь C:\\\\a &lt;b&gt;\"\n\n"), std::string::npos);
}

TEST_F(HttpShellTest, DialogRoundTripThroughThePage) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": connected"));
  // The call does not return until the dialog is answered, so it runs in its own thread while this
  // one plays the page.
  auto call = std::async(std::launch::async, [&] { return post("/rpc/BrowseCustomFolder", "[]"); });
  std::string id = dialogId(reader);
  EXPECT_NE(reader.text().find(R"("kind":"open-folder","title":"Выберите папку для добавления в бэкап")"),
            std::string::npos);

  // An unreadable answer must leave the dialog open, since the proper answer below uses the same
  // id.
  EXPECT_EQ(post("/shell/dialog/" + id, "not json").status, 200);
  EXPECT_EQ(post("/shell/dialog/unknown-7", R"({"path":"C:\\x"})").status, 404);
  auto answered = post("/shell/dialog/" + id, R"({"path":"C:\\Picked"})");
  EXPECT_EQ(answered.status, 200) << answered.failure;

  auto result = call.get();
  ASSERT_EQ(result.status, 200) << result.failure;
  auto tree = Json::parse(result.body)["result"];
  EXPECT_EQ(tree["relPath"], "AbsPath:C:\\Picked");
  // The 100 bytes are those of a.bin, which the fixture put into Picked.
  EXPECT_EQ(tree["size"], 100);
}

TEST_F(HttpShellTest, DialogsAreCancelledWhenNoPageListens) {
  // No stream has been opened yet, so the call ends as a cancelled dialog with an empty path and
  // not as an error.
  auto immediate = post("/rpc/BrowseFolderDialog", "[]");
  EXPECT_EQ(immediate.body, R"({"result":""})") << immediate.failure;

  auto reader = std::make_unique<StreamReader>(port, token);
  ASSERT_TRUE(reader->waitFor(": connected"));
  auto call = std::async(std::launch::async, [&] { return post("/rpc/OpenWinbakDialog", "[]"); });
  // The id is not needed. The wait makes sure the dialog has reached the page before the page goes
  // away; otherwise this would repeat the case above.
  dialogId(*reader);
  reader.reset();  // the page goes away with the dialog open, and none comes back
  ASSERT_EQ(call.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(call.get().body, R"({"result":""})");
}

class HttpShellReloadTest : public HttpShellTest {
 protected:
  // The gap between the old stream and the new one has to fit into the grace period, so this
  // fixture uses kPageReloadGrace in place of the 500 ms.
  HttpShellReloadTest() : HttpShellTest(kPageReloadGrace) {}
};

TEST_F(HttpShellReloadTest, APageReloadKeepsTheOpenDialog) {
  auto before = std::make_unique<StreamReader>(port, token);
  ASSERT_TRUE(before->waitFor(": connected"));
  auto call = std::async(std::launch::async, [&] { return post("/rpc/BrowseCustomFolder", "[]"); });
  std::string id = dialogId(*before);
  before.reset();  // the old page is gone before the new one connects

  StreamReader after(port, token);
  // No second call is made: the new stream is sent the waiting dialog again under its old id, and
  // answering that id releases the original call.
  EXPECT_EQ(dialogId(after), id) << "the reloaded page is shown the dialog that waits";
  EXPECT_EQ(post("/shell/dialog/" + id, R"({"path":"C:\\Picked"})").status, 200);
  ASSERT_EQ(call.wait_for(15s), std::future_status::ready);
  auto result = call.get();
  EXPECT_EQ(Json::parse(result.body)["result"]["relPath"], "AbsPath:C:\\Picked") << result.body;
}

TEST_F(HttpShellTest, FolderListingForTheDialog) {
  auto listing = post("/shell/list", R"({"path":"C:\\Picked"})");
  ASSERT_EQ(listing.status, 200) << listing.failure;
  auto body = Json::parse(listing.body);
  EXPECT_EQ(body["result"]["entries"][0]["name"], "a.bin");
  EXPECT_EQ(body["result"]["parent"], "C:\\");

  // A folder that does not exist, a path that is not a string and a body that is not an object all
  // come back as errors inside a 200 answer.
  for (const char* bad : {R"({"path":"C:\\none"})", R"({"path":5})", "[]"}) {
    auto answer = post("/shell/list", bad);
    ASSERT_EQ(answer.status, 200) << bad << " " << answer.failure;
    EXPECT_TRUE(Json::parse(answer.body).contains("error")) << bad;
  }
  EXPECT_EQ(post("/shell/list", R"({"path":""})", {{"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(HttpShellTest, StopEndsOpenStreamsAndIdleConnections) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": connected"));
  // This connection never sends a byte, so stop() has to end a read that would otherwise go on
  // waiting.
  RawConnection idle(port);
  ASSERT_TRUE(idle.connected());
  // Stopping in another thread lets the test put a time limit on it.
  auto stopped = std::async(std::launch::async, [&] { shell.stop(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace ferrywise::shell
