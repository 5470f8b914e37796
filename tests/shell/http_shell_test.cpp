#include "shell/http_shell.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "support/test_platform.h"

namespace ferrywise::shell {
namespace {

using namespace std::chrono_literals;
using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;

// Reads the event stream on a thread of its own and keeps everything it received.
class StreamReader {
 public:
  StreamReader(int port, std::string token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30s);
      client.Get("/events", {{"X-Ferrywise-Token", token}}, [this](const char* data, size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        changed_.notify_all();
        return !stop_;
      });
    });
  }
  ~StreamReader() { stop(); }

  bool waitFor(const std::string& needle, std::chrono::seconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Drops the connection at the next chunk (the stream writes at least once a second).
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

class HttpShellTest : public ::testing::Test {
 protected:
  HttpShellTest() : app(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})), shell(app) {
    drive.makeDir("Users/Bob");
    drive.writeFile("Picked/a.bin", 100);
    EXPECT_FALSE(shell.start());
    app.startup(&shell);
    port = shell.port();
    token = shell.sessionToken();
  }

  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port);
    if (headers.empty()) headers = {{"X-Ferrywise-Token", token}};
    return client.Post(path.c_str(), headers, body, "application/json");
  }

  std::string dialogId(StreamReader& reader) {
    EXPECT_TRUE(reader.waitFor("event: shell-dialog"));
    std::string text = reader.text();
    size_t data = text.find("data: ", text.find("event: shell-dialog"));
    size_t end = text.find('\n', data);
    return Json::parse(text.substr(data + 6, end - data - 6))["id"].get<std::string>();
  }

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
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("Ferrywise"), std::string::npos);
  std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind("ferrywise_session=" + token + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  httplib::Headers withCookie{{"Cookie", "other=1; ferrywise_session=" + token}};
  auto logo = client.Get("/logo.png", withCookie);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->status, 200);
  EXPECT_EQ(logo->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(logo->body.substr(0, 4), "\x89PNG");
  EXPECT_EQ(client.Get("/", withCookie)->status, 200);
  EXPECT_EQ(client.Get("/missing.js", withCookie)->status, 404);

  EXPECT_EQ(client.Get("/?token=0123456789abcdef0123456789abcdef")->status, 403);
  EXPECT_EQ(client.Get("/?token=")->status, 403);
  EXPECT_EQ(client.Get("/")->status, 403);
  EXPECT_EQ(client.Get("/logo.png")->status, 403);
}

TEST_F(HttpShellTest, EveryRequestIsCheckedForTokenHostAndOrigin) {
  std::string self = "127.0.0.1:" + std::to_string(port);
  std::string local = "localhost:" + std::to_string(port);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"token header", {{"X-Ferrywise-Token", token}}, 200},
      {"cookie", {{"Cookie", "ferrywise_session=" + token}}, 200},
      {"no credentials", {{"X-Other", "1"}}, 403},
      {"wrong token", {{"X-Ferrywise-Token", std::string(32, '0')}}, 403},
      {"wrong cookie", {{"Cookie", "ferrywise_session=" + std::string(32, '0')}}, 403},
      {"token in another cookie", {{"Cookie", "session=" + token}}, 403},
      {"localhost host", {{"X-Ferrywise-Token", token}, {"Host", local}}, 200},
      {"foreign host", {{"X-Ferrywise-Token", token}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"host on another port", {{"X-Ferrywise-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
      {"own origin", {{"X-Ferrywise-Token", token}, {"Origin", "http://" + self}}, 200},
      {"localhost origin", {{"X-Ferrywise-Token", token}, {"Origin", "http://" + local}}, 200},
      {"foreign origin", {{"X-Ferrywise-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"opaque origin", {{"X-Ferrywise-Token", token}, {"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    auto answer = post("/rpc/GetAvailableDrives", "[]", c.headers);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(answer->body, R"({"result":["C:\\"]})") << c.what;
    }
  }
}

TEST_F(HttpShellTest, BadCallsGetErrorsAndTheServerStaysUp) {
  const std::pair<std::string, std::string> bodies[] = {
      {"", "тело запроса должно быть массивом JSON"},
      {"{\"a\":1}", "тело запроса должно быть массивом JSON"},
      {"[1,", "тело запроса должно быть массивом JSON"},
      {"\xff\xfe", "тело запроса должно быть массивом JSON"},
      {"[\"x\"]", "неверное число аргументов: ожидается 0, получено 1"},
  };
  for (const auto& [body, message] : bodies) {
    auto answer = post("/rpc/GetCurrentUserPath", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(Json::parse(answer->body)["error"], message) << body;
  }

  auto unknown = post("/rpc/FormatDisk", "[]");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(Json::parse(unknown->body)["error"], "неизвестная операция: FormatDisk");
  EXPECT_EQ(post("/rpc/", "[]")->status, 404);

  auto huge = post("/rpc/GetCurrentUserPath", "[\"" + std::string(kMaxRequestBytes + 10, 'a') + "\"]");
  // The server may also close the connection before the whole body is sent.
  if (huge) {
    EXPECT_EQ(huge->status, 413);
  }

  EXPECT_EQ(post("/rpc/GetCurrentUserPath", "[]")->body, R"({"result":"C:\\Users\\Bob"})");
}

TEST_F(HttpShellTest, EventsReachTheStreamAsJson) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": connected"));
  shell.sendEvent("log", "Путь C:\\a &lt;b&gt;");
  shell.sendEvent("progress", Json{{"file", "x.bin"}, {"copied", 65536}});
  ASSERT_TRUE(reader.waitFor(R"(data: {"file":"x.bin","copied":65536})"));
  EXPECT_NE(reader.text().find("event: log\ndata: \"Путь C:\\\\a &lt;b&gt;\"\n\n"), std::string::npos);
}

TEST_F(HttpShellTest, DialogRoundTripThroughThePage) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": connected"));
  auto call = std::async(std::launch::async, [&] { return post("/rpc/BrowseCustomFolder", "[]"); });
  std::string id = dialogId(reader);
  EXPECT_NE(reader.text().find(R"("kind":"open-folder","title":"Выберите папку для добавления в бэкап")"),
            std::string::npos);

  EXPECT_EQ(post("/shell/dialog/" + id, "not json")->status, 200);
  EXPECT_EQ(post("/shell/dialog/unknown-7", R"({"path":"C:\\x"})")->status, 404);
  auto answered = post("/shell/dialog/" + id, R"({"path":"C:\\Picked"})");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);

  auto result = call.get();
  ASSERT_TRUE(result);
  auto tree = Json::parse(result->body)["result"];
  EXPECT_EQ(tree["relPath"], "AbsPath:C:\\Picked");
  EXPECT_EQ(tree["size"], 100);
}

TEST_F(HttpShellTest, DialogsAreCancelledWhenNoPageListens) {
  auto immediate = post("/rpc/BrowseFolderDialog", "[]");
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->body, R"({"result":""})");

  auto reader = std::make_unique<StreamReader>(port, token);
  ASSERT_TRUE(reader->waitFor(": connected"));
  auto call = std::async(std::launch::async, [&] { return post("/rpc/OpenWinbakDialog", "[]"); });
  dialogId(*reader);
  reader.reset();  // the page goes away with the dialog open
  ASSERT_EQ(call.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(call.get()->body, R"({"result":""})");
}

TEST_F(HttpShellTest, FolderListingForTheDialog) {
  auto listing = post("/shell/list", R"({"path":"C:\\Picked"})");
  ASSERT_TRUE(listing);
  auto body = Json::parse(listing->body);
  EXPECT_EQ(body["result"]["entries"][0]["name"], "a.bin");
  EXPECT_EQ(body["result"]["parent"], "C:\\");

  EXPECT_TRUE(Json::parse(post("/shell/list", R"({"path":"C:\\none"})")->body).contains("error"));
  EXPECT_TRUE(Json::parse(post("/shell/list", R"({"path":5})")->body).contains("error"));
  EXPECT_TRUE(Json::parse(post("/shell/list", "[]")->body).contains("error"));
  EXPECT_EQ(post("/shell/list", R"({"path":""})", {{"Origin", "http://evil.example"}})->status, 403);
}

TEST_F(HttpShellTest, StopEndsOpenStreams) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": connected"));
  auto stopped = std::async(std::launch::async, [&] { shell.stop(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace ferrywise::shell
