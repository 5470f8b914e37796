/*
 * Tests the receiving end by connecting a client over loopback to a scripted sender. Typically the
 * script admits the client, reads its request and sends prepared frames, while the test body makes
 * the call and checks the value or the error. Variables that a script fills are read after the
 * server's scope has ended. Two kinds of result occur: a Status is true when it holds an error,
 * whereas a manifest or status answer is true when it succeeded.
 */
#include "nettransfer/client.h"

#include <functional>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nettransfer/base64.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"
#include "tls_test_peer.h"

namespace ferrywise::nettransfer {
namespace {

using testing::gzipOf;
using testing::readFrame;
using testing::ScriptedServer;
using testing::sendFrame;

// Built with the same record encoder that the tests apply to a received manifest, so the two texts
// can be compared directly. The total of 3 matches the size of its one file.
std::string manifestJson() {
  ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\anna";
  manifest.Files = {FileItemMetaData{"C:\\Users\\anna\\a.txt", "C:\\Users\\anna\\a.txt", "C:\\Users\\anna\\a.txt", 3}};
  manifest.TotalBytes = 3;
  return encodeRecord(manifest);
}

class LanClientTest : public ::testing::Test {
 protected:
  ferrywise::testing::TempDrive drive;
  // The client takes the user it reports from this USERPROFILE value; the first test expects the
  // same path in the confirmation.
  platform::Platform platform = ferrywise::testing::platformOn(drive, {{"USERPROFILE", "C:\\Users\\boris"}});

  ConnectResult connect(const ScriptedServer& server, std::string_view pin = "123456") {
    return ConnectAndAuth(*platform.environment, "127.0.0.1", server.port(), pin);
  }
  // Returns null after a failed connection, having only recorded the failure, because ASSERT
  // cannot be used in a function that returns a value. Callers therefore check the pointer
  // themselves.
  std::unique_ptr<Client> admitted(const ScriptedServer& server) {
    auto result = connect(server);
    EXPECT_FALSE(result.error) << result.error->message();
    return std::move(result.client);
  }
};

TEST_F(LanClientTest, NothingAboutTheUserGoesOutBeforeBothEndsAreProven) {
  HandshakeReq request;
  std::optional<HandshakeConfirm> confirm;
  {
    // The script fills confirm from the sender's side, so the server lives in an inner block that
    // ends before confirm is examined.
    ScriptedServer server([&](TlsConnection& connection) {
      testing::SenderHandshake sender(connection, "123456");
      confirm = sender.confirmed(connection);
      // The sender's own user name also goes out only now, after the confirmation has been taken.
      sendFrame(connection, FrameType::FrameHandshakeResp,
                encodeRecord(HandshakeResp{true, kHandshakeAccepted, "C:\\Users\\anna"}));
    });
    auto result = connect(server);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_TRUE(result.client);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->ServerUser, "C:\\Users\\anna");
  }
  ASSERT_TRUE(confirm) << "the receiver's confirmation checks";
  EXPECT_EQ(confirm->ClientUser, "C:\\Users\\boris");
  EXPECT_FALSE(confirm->ClientName.empty());
}

// A sender that does not prove the PIN, answers out of turn or refuses: no client, and the connection closed.
TEST_F(LanClientTest, ASenderThatDoesNotProveThePinGetsNothing) {
  using Script = std::function<void(TlsConnection&)>;
  // Makes a script that answers the client's first frame with one fixed frame. The arguments are
  // captured by value because the script runs after this call has returned.
  auto answerAtOnce = [](FrameType type, std::string payload) -> Script {
    return [type, payload](TlsConnection& connection) {
      readFrame(connection);
      sendFrame(connection, type, payload);
    };
  };
  struct Case {
    const char* name;
    Script script;
    const char* error;
    std::optional<bool> responseSuccess;  // none: no type 2 decoded
  };
  // A reported success is not enough. The second row sends one without any exchange, and the
  // client must still treat the sender as unproven.
  const std::vector<Case> cases = {
      {"another PIN",
       [](TlsConnection& connection) {
         testing::SenderHandshake sender(connection, "654321");
         EXPECT_TRUE(testing::closedByPeer(connection)) << "no confirmation goes to a sender that proved nothing";
       },
       kSenderNotProven, std::nullopt},
      {"success without the exchange", answerAtOnce(FrameType::FrameHandshakeResp,
                                                    encodeRecord(HandshakeResp{true, kHandshakeAccepted, "C:\\x"})),
       kSenderNotProven, true},
      {"locked out", answerAtOnce(FrameType::FrameHandshakeResp,
                                  encodeRecord(HandshakeResp{false, "Слишком много неверных PIN-кодов", ""})),
       "отказ в авторизации: Слишком много неверных PIN-кодов", false},
      {"not a handshake answer", answerAtOnce(FrameType::FrameManifestResp, "{}"),
       "некорректный тип ответа рукопожатия: 4", std::nullopt},
      {"a share that is no point",
       answerAtOnce(FrameType::FrameHandshakePake,
                    encodeRecord(HandshakePake{encodeBase64(std::string(65, '\x04')), encodeBase64(std::string(32, 'x'))})),
       kSenderNotProven, std::nullopt},
      {"the exchange without a confirmation",
       answerAtOnce(FrameType::FrameHandshakePake, encodeRecord(HandshakePake{"", ""})), kSenderNotProven,
       std::nullopt},
      {"refused after the exchange",
       [](TlsConnection& connection) {
         // Here the PIN matches and the exchange completes, so the sender's refusal comes last and
         // its own text ends up in the error.
         testing::SenderHandshake sender(connection, "123456");
         EXPECT_TRUE(sender.confirmed(connection));
         sendFrame(connection, FrameType::FrameHandshakeResp,
                   encodeRecord(HandshakeResp{false, kHandshakeWrongPin, ""}));
       },
       "отказ в авторизации: Неверный PIN-код", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closedByClient = false;
    {
      ScriptedServer server([&](TlsConnection& connection) {
        c.script(connection);
        // The first row's script has already waited for the close; asking once more must still
        // give true.
        closedByClient = testing::closedByPeer(connection);
      });
      auto result = connect(server);
      EXPECT_FALSE(result.client);
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->message(), c.error);
      // A decoded answer is handed back even when no client is, so a caller can have a response
      // with Success true and an error side by side.
      EXPECT_EQ(result.response.has_value(), c.responseSuccess.has_value());
      if (result.response && c.responseSuccess) {
        EXPECT_EQ(result.response->Success, *c.responseSuccess);
      }
    }
    EXPECT_TRUE(closedByClient);
  }
}

TEST_F(LanClientTest, ConnectFailureNamesTheAddress) {
  int port = 0;
  {
    // A port just given up: nothing listens there.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. Its number is kept, and the acceptor closes at
    // the end of the block.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  auto result = ConnectAndAuth(*platform.environment, "127.0.0.1", port, "123456");
  EXPECT_FALSE(result.client);
  ASSERT_TRUE(result.error);
  // The system's reason in Russian words, as the user reads it.
  EXPECT_EQ(result.error->message(),
            "ошибка подключения к 127.0.0.1:" + std::to_string(port) + ": другой ПК отклонил подключение");
}

TEST_F(LanClientTest, ManifestAnswersByFrameType) {
  struct Case {
    const char* name;
    FrameType type;
    std::string payload;
    const char* error;  // empty: the manifest comes back
    // Whether the caller should recognise the error as a scan still running, and not as a failure.
    bool scanning = false;
  };
  // Three frame types can carry the manifest. A scan status that cannot be decoded is taken as
  // still scanning, while an idle sender gives an error that must not be mistaken for scanning.
  std::vector<Case> cases = {
      {"gzip", FrameType::FrameManifestRespGzip, gzipOf(manifestJson()), ""},
      {"push as answer", FrameType::FrameManifestPush, gzipOf(manifestJson()), ""},
      {"plain", FrameType::FrameManifestResp, manifestJson(), ""},
      {"idle", FrameType::FrameScanStatus, encodeRecord(ScanStatusResp{kScanIdle}), "server_status_idle"},
      {"scanning", FrameType::FrameScanStatus, encodeRecord(ScanStatusResp{kScanScanning}), "scanning", true},
      {"status not decodable", FrameType::FrameScanStatus, "{oops", "scanning", true},
      {"broken gzip", FrameType::FrameManifestRespGzip, "not gzip", "ошибка чтения манифеста: ошибка распаковки gzip: "},
      {"other frame", FrameType::FrameStatusResp, "{}", "неожиданный тип фрейма манифеста: 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](TlsConnection& connection) {
      ScriptedServer::admit(connection);
      EXPECT_EQ(readFrame(connection).type, FrameType::FrameManifestReq);
      sendFrame(connection, c.type, c.payload);
    });
    auto client = admitted(server);
    ASSERT_TRUE(client);
    auto manifest = client->RequestManifest();
    if (*c.error == '\0') {
      ASSERT_TRUE(manifest) << manifest.error().message();
      // Encoding the result again compares each encoded field at once, whichever frame type
      // brought it.
      EXPECT_EQ(encodeRecord(*manifest), manifestJson());
      continue;
    }
    ASSERT_FALSE(manifest);
    // Only the start is compared, because the text for broken gzip goes on with a reason that the
    // row leaves open.
    EXPECT_TRUE(manifest.error().message().starts_with(c.error)) << manifest.error().message();
    EXPECT_EQ(isScanningError(manifest.error()), c.scanning);
  }
}

TEST_F(LanClientTest, ScanningIsKnownByIdentityNotByText) {
  EXPECT_TRUE(isScanningError(ScanningError()));
  // Copying must keep the identity, since the error is passed around by value on its way to the
  // caller.
  Error copy = ScanningError();
  EXPECT_TRUE(isScanningError(copy));
  // The same text, bare or wrapped around another error with that text, does not make a scanning
  // error.
  EXPECT_FALSE(isScanningError(Error("scanning")));
  EXPECT_FALSE(isScanningError(Error::wrap("scanning", Error("scanning"))));
}

TEST_F(LanClientTest, PushWaitReportsScanningSkipsOtherFramesAndReturnsTheManifest) {
  ScriptedServer server([&](TlsConnection& connection) {
    ScriptedServer::admit(connection);
    sendFrame(connection, FrameType::FrameScanStatus, encodeRecord(ScanStatusResp{kScanScanning}));
    // An answer of another type in the middle of the wait. If it were reported, statuses would
    // hold a second entry; if it ended the wait, no manifest would come back.
    sendFrame(connection, FrameType::FrameStatusResp, encodeRecord(ScanStatusResp{kScanIdle}));
    sendFrame(connection, FrameType::FrameManifestPush, gzipOf(manifestJson()));
  });
  auto client = admitted(server);
  ASSERT_TRUE(client);
  std::vector<std::string> statuses;
  auto manifest = client->WaitForManifestPush(testing::kTestLimit, [&](const std::string& s) { statuses.push_back(s); });
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(statuses, std::vector<std::string>{kScanScanning});
  EXPECT_EQ(encodeRecord(*manifest), manifestJson());
}

TEST_F(LanClientTest, PushWaitDeadlineEndsTheWaitButNotLaterRequests) {
  ScriptedServer server([&](TlsConnection& connection) {
    ScriptedServer::admit(connection);
    // The push wait sends nothing itself, so the first frame after admission must be the later
    // status request.
    EXPECT_EQ(readFrame(connection).type, FrameType::FrameStatusReq);
    // Answer well after the push wait's deadline would have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sendFrame(connection, FrameType::FrameStatusResp, encodeRecord(ScanStatusResp{kScanReady}));
  });
  auto client = admitted(server);
  ASSERT_TRUE(client);
  auto started = Clock::now();
  auto manifest = client->WaitForManifestPush(std::chrono::milliseconds(300));
  auto waited = Clock::now() - started;
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().message(), "ошибка ожидания пуша манифеста: истекло время ожидания");
  // The bounds leave slack around the 300 ms deadline: a little below for timer precision, far
  // more above for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // Uses the same connection after the wait has expired. The answer takes 600 ms, twice the old
  // deadline, so a deadline still in force would make this request fail.
  auto status = client->RequestStatus();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, kScanReady);
}

// A sender that admits the receiver and then goes silent, before its answer or between two chunks, is given
// up once the answer's silence limit has passed.
TEST_F(LanClientTest, ASilentSenderIsGivenUp) {
  struct Case {
    const char* name;
    bool oneChunkFirst;
    // Turns each kind of request into a Status, so that calls returning a value and calls
    // returning only an error are checked alike.
    std::function<Status(Client&)> ask;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"status", false, [](Client& c) { auto r = c.RequestStatus(); return r ? Status() : r.error(); },
       "ошибка чтения статуса: другой ПК не отвечает"},
      {"manifest", false, [](Client& c) { auto m = c.RequestManifest(); return m ? Status() : m.error(); },
       "ошибка чтения манифеста: другой ПК не отвечает"},
      {"file", true, [](Client& c) { return c.FetchFile("a.txt", [](std::string_view) { return Status(); }); },
       "другой ПК не отвечает"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](TlsConnection& connection) {
      ScriptedServer::admit(connection);
      (void)readFrame(connection);
      // With one chunk delivered first, the silence falls between two chunks, which shows that the
      // limit covers more than the wait for the first frame.
      if (c.oneChunkFirst) sendFrame(connection, FrameType::FrameFileChunk, "abc");
      // Silent until the receiver gives up and closes.
      (void)ReadFrame(connection, kMaxFrame);
    });
    auto client = admitted(server);
    ASSERT_TRUE(client);
    // Has to be set before the request. A client that kept to a much longer limit would break the
    // 3000 ms bound below.
    client->setAnswerSilence(std::chrono::milliseconds(300));
    auto started = Clock::now();
    auto failed = c.ask(*client);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), c.error);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(3000));
    client->Close();
  }
}

TEST_F(LanClientTest, FetchFileDeliversChunksInOrderAndStaysInStep) {
  ScriptedServer server([&](TlsConnection& connection) {
    ScriptedServer::admit(connection);
    struct Answer {
      FrameType type;
      std::string payload;
    };
    // One row for each FetchFile call below, in the same order. A row goes out whole without
    // waiting, so in the third one the remaining chunks are sent although the receiver refuses the
    // first.
    const std::vector<std::vector<Answer>> rows = {
        {{FrameType::FrameFileChunk, "ab"}, {FrameType::FrameFileChunk, "cd"}, {FrameType::FrameFileEnd, ""}},
        {{FrameType::FrameError, "файл не найден"}},
        {{FrameType::FrameFileChunk, "1"}, {FrameType::FrameFileChunk, "2"}, {FrameType::FrameFileChunk, "3"},
         {FrameType::FrameFileEnd, ""}},
        {{FrameType::FrameFileChunk, "next"}, {FrameType::FrameFileEnd, ""}},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(readFrame(connection).type, FrameType::FrameFileReq);
      for (const auto& answer : row) sendFrame(connection, answer.type, answer.payload);
    }
  });
  auto client = admitted(server);
  ASSERT_TRUE(client);
  std::vector<std::string> chunks;
  auto collect = [&](std::string_view chunk) -> Status {
    chunks.emplace_back(chunk);
    // An empty Status asks for the next chunk; an error ends the delivery.
    return std::nullopt;
  };

  EXPECT_FALSE(client->FetchFile("a.txt", collect));
  EXPECT_EQ(chunks, (std::vector<std::string>{"ab", "cd"}));

  // An error frame ends the answer to this request only, and the connection must stay usable for
  // the next one.
  auto missing = client->FetchFile("b.txt", collect);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(), "ошибка от сервера при чтении b.txt: файл не найден");

  chunks.clear();
  // The callback's own error comes back unchanged, and no further chunk is delivered after the
  // refusal.
  auto refused = client->FetchFile("c.txt", [&](std::string_view chunk) -> Status {
    chunks.emplace_back(chunk);
    return Error("диск полон");
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "диск полон");
  EXPECT_EQ(chunks, std::vector<std::string>{"1"});

  chunks.clear();
  // Getting only "next" proves that the rest of c.txt, chunks 2 and 3 and the end frame, was read
  // and dropped. Otherwise this request would have received those frames as its own answer.
  EXPECT_FALSE(client->FetchFile("d.txt", collect));
  EXPECT_EQ(chunks, std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace ferrywise::nettransfer
