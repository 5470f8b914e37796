#include "nettransfer/server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "nettransfer/base64.h"
#include "nettransfer/client.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"
#include "log_lines.h"
#include "tls_test_peer.h"

namespace ferrywise::nettransfer {
namespace {

using testing::closedByPeer;
using testing::dial;
using testing::LogLines;
using testing::readFrame;
using testing::sendFrame;

constexpr const char* kHome = "C:\\Users\\anna";
constexpr const char* kRestartAdvice = "перезапустите сервер, чтобы получить новый PIN-код";

class LanServerTest : public ::testing::Test {
 protected:
  // Must stay ahead of platform, which is built from it; members are destroyed in reverse order,
  // so the drive also goes last.
  ferrywise::testing::TempDrive drive;
  platform::Platform platform =
      ferrywise::testing::platformOn(drive, {{"USERPROFILE", kHome}, {"TEMP", "C:\\Temp"}});
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<Server> server;

  void SetUp() override {
    drive.makeDir("Temp");
    start();
  }
  void TearDown() override { release(); }

  // Connection threads hold the server until their clients leave: wait for them, so that nothing a test
  // started is still running (and holding TLS state) when the next test or the process ends.
  void release() {
    if (!server) return;
    server->Stop();
    // Taken before the server is let go, because the wait needs the thread list after this
    // reference is gone. The test's own reference is dropped first, so only connection threads can
    // still hold the server.
    auto threads = server->threads();
    server.reset();
    EXPECT_TRUE(threads->waitForNone(std::chrono::seconds(5))) << "a connection thread outlived its client";
  }

  void start(std::chrono::milliseconds silence = kHandshakeSilenceLimit,
             std::chrono::milliseconds writeSilence = kWriteSilenceLimit) {
    release();
    server = NewServer(platform, 0, [logs = logs](const std::string& line) { logs->add(line); },
                       ServerOptions{"127.0.0.1", silence, writeSilence});
    auto failed = server->Start();
    ASSERT_FALSE(failed) << failed->message();
  }

  ConnectResult connect(std::string_view pin) {
    return ConnectAndAuth(*platform.environment, "127.0.0.1", server->Port(), pin);
  }
  std::unique_ptr<Client> admitted() {
    auto result = connect(server->PIN());
    EXPECT_FALSE(result.error) << result.error->message();
    return std::move(result.client);
  }
  // A raw connection past the handshake, for looking at the frames themselves.
  std::shared_ptr<TlsConnection> rawAdmitted() {
    auto connection = dial(server->Port());
    if (!connection) return nullptr;
    auto answer = testing::handshake(*connection, server->PIN());
    EXPECT_TRUE(answer && answer->Success);
    return connection;
  }
  // A handshake from `localAddress` with `pin`; the server's answer, if it gave one.
  std::optional<HandshakeResp> handshakeFrom(std::string_view localAddress, const std::string& pin) {
    auto connection = dial(server->Port(), localAddress);
    if (!connection) return std::nullopt;
    auto answer = testing::handshake(*connection, pin);
    // An admitted connection stays open; a refused one is closed by the server.
    EXPECT_TRUE((answer && answer->Success) || closedByPeer(*connection));
    return answer;
  }
  std::string wrongPin() const { return server->PIN() == "100000" ? "100001" : "100000"; }
  std::string serve(std::map<std::string, std::string> flatFiles) {
    server->SetSelectedItems(std::move(flatFiles), kHome, R"({"os":"10"})");
    server->SetScanStatus(kScanReady);
    return kHome;
  }
};

TEST_F(LanServerTest, OnlyAReceiverThatProvesThePinIsAdmitted) {
  struct Case {
    const char* name;
    std::string pin;
    std::optional<HandshakeResp> answer;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"right PIN", server->PIN(), HandshakeResp{true, kHandshakeAccepted, kHome},
       "Успешная авторизация клиента: pc2 (127.0.0.1:"},
      {"wrong PIN", wrongPin(), HandshakeResp{false, kHandshakeWrongPin, ""},
       "Отказ в подключении клиента pc2: неверный PIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = dial(server->Port());
    ASSERT_TRUE(connection);
    auto answer = testing::handshake(*connection, c.pin);
    EXPECT_EQ(answer, c.answer);
    if (c.answer->Success) {
      sendFrame(*connection, FrameType::FrameStatusReq);
      EXPECT_EQ(readFrame(*connection).type, FrameType::FrameStatusResp);
    } else {
      EXPECT_TRUE(closedByPeer(*connection));
    }
    EXPECT_TRUE(logs->waitFor(c.logLine));
  }
}

// Whatever the first frame, a peer that does not take part in the exchange gets no admission.
TEST_F(LanServerTest, APeerThatSkipsTheExchangeIsNotAdmitted) {
  struct Case {
    const char* name;
    FrameType type;
    std::string payload;
    std::optional<HandshakeResp> answer;  // none: closed without an answer
    const char* logLine;
  };
  const HandshakeResp otherVersion{false, kHandshakeOtherVersion, ""};
  const std::vector<Case> cases = {
      {"the PIN in the clear", FrameType::FrameHandshakeReq,
       encodeRecord(HandshakeReq{server->PIN(), "pc2", "C:\\Users\\boris", 0, ""}), otherVersion,
       "другая версия Ferrywise"},
      {"version 2 without a share", FrameType::FrameHandshakeReq,
       encodeRecord(HandshakeReq{server->PIN(), "pc2", "", kProtocolVersion, ""}), otherVersion,
       "другая версия Ferrywise"},
      {"another version", FrameType::FrameHandshakeReq,
       encodeRecord(HandshakeReq{"", "", "", 3, encodeBase64(std::string(65, '\x04'))}), otherVersion,
       "другая версия Ferrywise"},
      {"a share that is no point", FrameType::FrameHandshakeReq,
       encodeRecord(HandshakeReq{"", "", "", kProtocolVersion, encodeBase64(std::string(65, '\x04'))}),
       std::nullopt, "Ошибка парсинга рукопожатия."},
      {"a share that is not base64", FrameType::FrameHandshakeReq,
       encodeRecord(HandshakeReq{"", "", "", kProtocolVersion, "!!!!"}), std::nullopt,
       "Ошибка парсинга рукопожатия."},
      {"no handshake first", FrameType::FrameManifestReq, "", std::nullopt, "Неверный тип первичности рукопожатия."},
      {"the confirmation first", FrameType::FrameHandshakeConfirm,
       encodeRecord(HandshakeConfirm{encodeBase64(std::string(32, 'x')), "pc2", ""}), std::nullopt,
       "Неверный тип первичности рукопожатия."},
      {"handshake not JSON", FrameType::FrameHandshakeReq, "{pin", std::nullopt, "Ошибка парсинга рукопожатия."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = dial(server->Port());
    ASSERT_TRUE(connection);
    sendFrame(*connection, c.type, c.payload);
    if (c.answer) {
      Frame frame = readFrame(*connection);
      EXPECT_EQ(frame.type, FrameType::FrameHandshakeResp);
      auto answer = decodeRecord<HandshakeResp>(frame.payload);
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, *c.answer);
    }
    EXPECT_TRUE(closedByPeer(*connection));
    EXPECT_TRUE(logs->waitFor(c.logLine));
  }
  // The exchange answered, then a request at once in place of the confirmation; from another address, as
  // the five malformed handshakes above have locked this one out.
  EXPECT_EQ(logs->count(kRestartAdvice), 1u);
  auto connection = dial(server->Port(), "127.0.0.2");
  ASSERT_TRUE(connection);
  testing::ReceiverHandshake receiver(*connection, server->PIN());
  sendFrame(*connection, FrameType::FrameHandshakeReq, receiver.request());
  EXPECT_EQ(readFrame(*connection).type, FrameType::FrameHandshakePake);
  sendFrame(*connection, FrameType::FrameStatusReq);
  EXPECT_TRUE(closedByPeer(*connection));
  EXPECT_TRUE(logs->waitFor("не завершил рукопожатие"));
}

// A relay holds two TLS connections, one to each end, and passes the frames along: the ends see two
// exporter values, so neither confirmation checks, even with the right PIN on both sides.
TEST_F(LanServerTest, ARelayedExchangeCannotComplete) {
  auto toSender = dial(server->Port());
  ASSERT_TRUE(toSender);
  {
    testing::ScriptedServer relay([&](TlsConnection& fromReceiver) {
      // The receiver's type 1, then the sender's type 15, then the receiver's type 16 (if any), passed on.
      Frame request = readFrame(fromReceiver);
      sendFrame(*toSender, request.type, request.payload);
      Frame pake = readFrame(*toSender);
      sendFrame(fromReceiver, pake.type, pake.payload);
      auto next = ReadFrame(fromReceiver, kMaxFrame);
      if (!next) {
        toSender->close();
        return;
      }
      sendFrame(*toSender, next->type, next->payload);
      if (auto answer = ReadFrame(*toSender, kMaxFrame)) sendFrame(fromReceiver, answer->type, answer->payload);
    });
    auto result = ConnectAndAuth(*platform.environment, "127.0.0.1", relay.port(), server->PIN());
    EXPECT_FALSE(result.client);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), kSenderNotProven);
    EXPECT_FALSE(result.response) << "the receiver stops at the sender's confirmation";
  }
  // The sender heard no confirmation: that counts as a wrong PIN for the relay's address.
  EXPECT_TRUE(logs->waitFor("не завершил рукопожатие"));
  EXPECT_EQ(logs->count("Успешная авторизация клиента"), 0u);
}

TEST_F(LanServerTest, WaitingClientHearsScanningThenGetsThePush) {
  auto client = admitted();
  ASSERT_TRUE(client);
  auto idle = client->RequestManifest();
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message(), kServerStatusIdle);
  EXPECT_TRUE(logs->waitFor("[LAN-SERVER] Клиент запросил манифест, статус=idle. Ждём завершения скана."));

  server->SetScanStatus(kScanScanning);
  drive.writeText("Users/anna/a.txt", "abc");
  server->SetSelectedItems({{"C:\\Users\\anna\\a.txt", "C:\\Users\\anna\\a.txt"}}, kHome, R"({"os":"10"})");
  server->SetScanStatus(kScanReady);

  std::vector<std::string> statuses;
  auto pushed =
      client->WaitForManifestPush(testing::kTestLimit, [&](const std::string& s) { statuses.push_back(s); });
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(statuses, std::vector<std::string>{kScanScanning});
  EXPECT_EQ(pushed->TotalBytes, 3);
  EXPECT_EQ(pushed->TargetSystem, R"({"os":"10"})");
  EXPECT_TRUE(logs->waitFor("[LAN-SERVER] Манифест пушнут клиенту."));
  EXPECT_EQ(server->GetScanStatus(), kScanReady);
}

// A waiting client that stops reading in the middle of a large file: the sending user's calls return at once,
// and the client is dropped once it has taken nothing for the write limit.
TEST_F(LanServerTest, AClientThatStopsReadingHoldsUpNoCallAndIsDropped) {
  start(kHandshakeSilenceLimit, std::chrono::milliseconds(500));
  drive.writeFile("Users/anna/big.bin", 64u << 20);
  auto connection = rawAdmitted();
  ASSERT_TRUE(connection);
  sendFrame(*connection, FrameType::FrameManifestReq);
  EXPECT_EQ(readFrame(*connection).type, FrameType::FrameScanStatus);
  server->SetSelectedItems({{"C:\\Users\\anna\\big.bin", "C:\\Users\\anna\\big.bin"}}, kHome, "");
  sendFrame(*connection, FrameType::FrameFileReq, encodeRecord(FileReqPayload{"C:\\Users\\anna\\big.bin"}));
  // Long enough for the server to fill the socket's buffers and block on its next chunk.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::atomic<bool> returned{false};
  std::thread caller([&] {
    server->SetScanStatus(kScanScanning);
    server->SetScanStatus(kScanReady);
    returned = true;
  });
  for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(returned) << "a status change waited for a client that does not read";
  // Every thread of the dropped client ends, though the client never closed its end.
  EXPECT_TRUE(server->threads()->waitForNone(std::chrono::seconds(5)));
  if (!returned) connection->close();
  caller.join();
}

TEST_F(LanServerTest, EveryWaitingClientGetsThePush) {
  constexpr int kClients = 4;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(admitted());
    ASSERT_TRUE(clients.back());
    // The refused request is needed, since asking is what makes a client wait for the push.
    EXPECT_FALSE(clients.back()->RequestManifest());
  }
  serve({{"Registry:HKCU\\Software\\App", "Registry:HKCU\\Software\\App"}});
  for (auto& client : clients) {
    auto pushed = client->WaitForManifestPush(testing::kTestLimit);
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(pushed->Files.size(), 1u);
  }
  EXPECT_TRUE(logs->waitFor("[LAN-SERVER] Манифест пушнут клиенту.", kClients));
}

TEST_F(LanServerTest, ReadyWithNothingSelectedAnswersAnEmptyPlainManifest) {
  // Ready without any SetSelectedItems call. The answer is then a plain FrameManifestResp, whereas
  // a manifest with rows comes as FrameManifestRespGzip.
  server->SetScanStatus(kScanReady);
  auto connection = rawAdmitted();
  ASSERT_TRUE(connection);
  sendFrame(*connection, FrameType::FrameManifestReq);
  Frame frame = readFrame(*connection);
  EXPECT_EQ(frame.type, FrameType::FrameManifestResp);
  EXPECT_EQ(frame.payload, encodeRecord(ManifestResp{}));
  EXPECT_TRUE(logs->waitFor("[LAN-SERVER] Отправлен пустой манифест (данных нет)"));
}

TEST_F(LanServerTest, ManifestSizesRegistryAndMissingRowsAsZero) {
  drive.writeFile("Users/anna/big.bin", 1000);
  std::filesystem::last_write_time(drive.hostPath("Users/anna/big.bin"),
                                   std::filesystem::file_time_type::clock::from_sys(
                                       std::chrono::sys_seconds(std::chrono::seconds(1714555800)) +
                                       std::chrono::nanoseconds(123'456'789)));
  serve({{"C:\\Users\\anna\\big.bin", "C:\\Users\\anna\\big.bin"},
         {"C:\\Users\\anna\\gone.txt", "C:\\Users\\anna\\gone.txt"},
         {"Registry:HKCU\\Software\\App", "Registry:HKCU\\Software\\App"}});
  auto connection = rawAdmitted();
  ASSERT_TRUE(connection);
  sendFrame(*connection, FrameType::FrameManifestReq);
  Frame frame = readFrame(*connection);
  ASSERT_EQ(frame.type, FrameType::FrameManifestRespGzip);
  auto json = DecompressGzipData(frame.payload);
  ASSERT_TRUE(json);
  auto manifest = decodeRecord<ManifestResp>(*json);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->SourceUser, kHome);
  EXPECT_EQ(manifest->TotalBytes, 1000);
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::string> times;
  for (const auto& row : manifest->Files) {
    EXPECT_EQ(row.RelPath, row.OriginalKey);
    EXPECT_EQ(row.RelPath, row.AbsPath);
    sizes[row.RelPath] = row.Size;
    times[row.RelPath] = row.ModTime;
  }
  // A file's row has its time to the nanosecond; the rows of what cannot be examined have none.
  EXPECT_EQ(times, (std::map<std::string, std::string>{
                       {"C:\\Users\\anna\\big.bin", "2024-05-01T09:30:00.123456789Z"},
                                                       {"C:\\Users\\anna\\gone.txt", ""},
                                                       {"Registry:HKCU\\Software\\App", ""}}));
  EXPECT_EQ(sizes, (std::map<std::string, int64_t>{{"C:\\Users\\anna\\big.bin", 1000},
                                                   {"C:\\Users\\anna\\gone.txt", 0},
                                                   {"Registry:HKCU\\Software\\App", 0}}));
  EXPECT_TRUE(logs->waitFor("[LAN-SERVER] Отправка манифеста клиенту: файлов 3, объем 1000 байт"));
}

TEST_F(LanServerTest, FilesComeInWholeChunksAndOnlyServedKeysAreOpened) {
  struct Case {
    size_t bytes;
    std::vector<size_t> chunks;
  };
  // Sizes around the chunk limit of 65536: an empty file sends the end frame alone, a full chunk
  // is not followed by an empty one, and one byte more makes a second chunk of 1.
  const std::vector<Case> cases = {{0, {}}, {65536, {65536}}, {65537, {65536, 1}}};
  std::map<std::string, std::string> served;
  for (const auto& c : cases) {
    drive.writeFile("Users/anna/f" + std::to_string(c.bytes), c.bytes);
    served["C:\\Users\\anna\\f" + std::to_string(c.bytes)] = "C:\\Users\\anna\\f" + std::to_string(c.bytes);
  }
  drive.writeText("Users/anna/secret.txt", "not served");
  serve(served);
  auto connection = rawAdmitted();
  ASSERT_TRUE(connection);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    sendFrame(*connection, FrameType::FrameFileReq,
              encodeRecord(FileReqPayload{"C:\\Users\\anna\\f" + std::to_string(c.bytes)}));
    std::vector<size_t> chunks;
    Frame frame;
    // Reads ten frames at most, so a stream without an end fails the next check instead of looping
    // on.
    for (int i = 0; i < 10 && (frame = readFrame(*connection)).type == FrameType::FrameFileChunk; ++i) {
      chunks.push_back(frame.payload.size());
    }
    EXPECT_EQ(frame.type, FrameType::FrameFileEnd);
    EXPECT_EQ(chunks, c.chunks);
  }
  // The first file exists but was not selected. The second is a served key plus a trailing space,
  // which Windows drops from file names, so the key has to match exactly before a file is opened.
  for (const char* unserved : {"C:\\Users\\anna\\secret.txt", "C:\\Users\\anna\\f0 "}) {
    sendFrame(*connection, FrameType::FrameFileReq, encodeRecord(FileReqPayload{unserved}));
    Frame refused = readFrame(*connection);
    EXPECT_EQ(refused.type, FrameType::FrameError);
    EXPECT_EQ(refused.payload, "файл не найден");
  }
  // The connection goes on serving after a refusal.
  sendFrame(*connection, FrameType::FrameStatusReq);
  EXPECT_EQ(readFrame(*connection).type, FrameType::FrameStatusResp);
}

// A request names one path: one that long is still answered, a frame far beyond it ends the connection before
// the server makes room for it.
TEST_F(LanServerTest, OversizedRequestFramesEndTheConnection) {
  serve({});
  auto connection = rawAdmitted();
  ASSERT_TRUE(connection);
  std::string longest(kMaxRowPathBytes, 'a');
  sendFrame(*connection, FrameType::FrameFileReq, encodeRecord(FileReqPayload{longest}));
  EXPECT_EQ(readFrame(*connection).payload, "файл не найден");
  for (FrameType type : {FrameType::FrameFileReq, FrameType::FrameStatusReq}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto next = rawAdmitted();
    ASSERT_TRUE(next);
    // Only the header of a 1 GiB frame: the server must not wait for the rest.
    char header[kFrameHeaderSize] = {static_cast<char>(type), 0x40, 0, 0, 0};
    ASSERT_FALSE(next->write(std::string_view(header, sizeof header)));
    EXPECT_TRUE(closedByPeer(*next));
  }
}

TEST_F(LanServerTest, ServedRowThatCannotBeOpenedAnswersTheOpenError) {
  serve({{"C:\\Users\\anna\\gone.txt", "C:\\Users\\anna\\gone.txt"}});
  auto client = admitted();
  ASSERT_TRUE(client);
  auto failed = client->FetchFile("C:\\Users\\anna\\gone.txt", [](std::string_view) -> Status { return std::nullopt; });
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message().starts_with("ошибка от сервера при чтении C:\\Users\\anna\\gone.txt: "));
  // That text is for keys that are not served; this row is served, so the client must see why
  // opening failed.
  EXPECT_EQ(failed->message().find("файл не найден"), std::string::npos) << failed->message();
  // In step: the next request is answered.
  EXPECT_TRUE(client->RequestStatus());
}

TEST_F(LanServerTest, FetchedBytesAreTheFileBytes) {
  // 70000 bytes take two chunks, 65536 and 4464, so the order of the pieces counts too.
  drive.writeFile("Users/anna/data.bin", 70000);
  serve({{"C:\\Users\\anna\\data.bin", "C:\\Users\\anna\\data.bin"}});
  auto client = admitted();
  ASSERT_TRUE(client);
  std::string received;
  auto failed = client->FetchFile("C:\\Users\\anna\\data.bin", [&](std::string_view chunk) -> Status {
    received.append(chunk);
    return std::nullopt;
  });
  ASSERT_FALSE(failed) << failed->message();
  auto expected = platform.store->readWholeFile("C:\\Users\\anna\\data.bin");
  ASSERT_TRUE(expected);
  EXPECT_EQ(received, *expected);
}

// Fetches a row whole; the error of a row the server refused.
Result<std::string> fetch(Client& client, const std::string& relPath) {
  std::string received;
  auto failed = client.FetchFile(relPath, [&](std::string_view chunk) -> Status {
    received.append(chunk);
    return std::nullopt;
  });
  // Whatever arrived before the error is thrown away.
  if (failed) return *failed;
  return received;
}

TEST_F(LanServerTest, AFolderIsServedAsItsFilesAndNothingElseBelowIt) {
  drive.writeText("Users/anna/Documents/a.txt", "a");
  drive.writeText("Users/anna/Documents/sub/b.txt", "bb");
  drive.writeText("Users/anna/Documents/Cache/junk.bin", "junk");
  drive.writeText("Users/anna/secret.txt", "not served");
  // The link leads back to the folder above, so following it would go round in circles and would
  // also reach secret.txt.
  drive.symlink(drive.hostPath("Users/anna"), "Users/anna/Documents/loop");
  serve({{"Documents", "C:\\Users\\anna\\Documents"}});
  auto client = admitted();
  ASSERT_TRUE(client);
  auto manifest = client->RequestManifest();
  ASSERT_TRUE(manifest) << manifest.error().message();
  std::vector<std::string> rows;
  for (const auto& row : manifest->Files) {
    rows.push_back(row.RelPath + (row.IsDir ? "/" : "") + "|" + row.OriginalKey + "|" + std::to_string(row.Size));
  }
  // The folder's own row first, then its files: no cache folder, no link to a folder.
  EXPECT_EQ(rows, (std::vector<std::string>{"Documents/|Documents|0", "Documents\\a.txt|Documents|1",
                                            "Documents\\sub\\b.txt|Documents|2"}));
  EXPECT_EQ(manifest->TotalBytes, 3);

  EXPECT_EQ(fetch(*client, "Documents\\sub\\b.txt").value(), "bb");
  // None of these is a manifest row: a file in the skipped cache folder, one reached through the
  // link, one reached by climbing out with "..", and a served file in other letter case. Requests
  // are matched exactly, unlike selections on the receiving side, where case does not matter.
  for (const char* refused : {"Documents\\Cache\\junk.bin", "Documents\\loop\\secret.txt", "Documents\\..\\secret.txt",
                              "Documents\\SUB\\b.txt"}) {
    SCOPED_TRACE(refused);
    auto answer = fetch(*client, refused);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), std::string("ошибка от сервера при чтении ") + refused + ": файл не найден");
  }
  // The folder's own row fails harmlessly, and the connection goes on.
  EXPECT_FALSE(fetch(*client, "Documents"));
  EXPECT_EQ(fetch(*client, "Documents\\a.txt").value(), "a");
}

TEST_F(LanServerTest, NoLinkBelowASelectedFolderIsListedOrOpened) {
  // Documents relocated through a link; inside it, links to a file, to a file on no drive and to nothing.
  drive.writeText("Data/Docs/a.txt", "a");
  drive.writeText("Data/Docs/later.txt", "plain when listed");
  drive.writeText("Data/secret.txt", "never served");
  drive.writeText("Users/anna/notes.txt", "linked, and selected as such");
  drive.symlink(drive.hostPath("Data/Docs"), "Users/anna/Documents");
  drive.symlink(drive.hostPath("Data/secret.txt"), "Data/Docs/to-secret.txt");
  drive.symlink("/etc/hostname", "Data/Docs/off-the-drives.txt");
  drive.symlink(drive.hostPath("Data/none"), "Data/Docs/dangling.txt");
  drive.symlink(drive.hostPath("Users/anna/notes.txt"), "Users/anna/notes-link.txt");
  serve({{"Documents", "C:\\Users\\anna\\Documents"}, {"notes-link.txt", "C:\\Users\\anna\\notes-link.txt"}});
  auto client = admitted();
  ASSERT_TRUE(client);
  auto manifest = client->RequestManifest();
  ASSERT_TRUE(manifest) << manifest.error().message();
  std::vector<std::string> rows;
  for (const auto& row : manifest->Files) rows.push_back(row.RelPath + (row.IsDir ? "/" : ""));
  EXPECT_EQ(rows, (std::vector<std::string>{"Documents/", "Documents\\a.txt", "Documents\\later.txt", "notes-link.txt"}));
  EXPECT_EQ(fetch(*client, "Documents\\a.txt").value(), "a");
  EXPECT_EQ(fetch(*client, "notes-link.txt").value(), "linked, and selected as such");

  // Put in a listed file's place afterwards: a link is not followed, and a pipe does not hold the server.
  const struct {
    const char* what;
    std::function<void(const std::string&)> put;
    const char* reason;
  } replacements[] = {
      {"link", [&](const std::string& host) { std::filesystem::create_symlink(drive.hostPath("Data/secret.txt"), host); },
       "это ссылка, а не сам файл"},
      {"pipe", [](const std::string& host) { ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0); }, "это не обычный файл"},
  };
  for (const auto& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    std::string host = drive.hostPath("Data/Docs/later.txt");
    std::filesystem::remove(host);
    replacement.put(host);
    auto answer = fetch(*client, "Documents\\later.txt");
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error().message(), std::string("ошибка от сервера при чтении Documents\\later.txt: "
                                                    "C:\\Users\\anna\\Documents\\later.txt: ") + replacement.reason);
  }
  EXPECT_TRUE(client->RequestStatus()) << "the connection stays in step";
}

TEST_F(LanServerTest, RegistryRowsAreExportedWhenAsked) {
  std::vector<std::string> exported;
  // The exporter gets the key path without its "Registry:" prefix and the name of a file to write;
  // the server then sends that file's content as the row.
  server->SetSelectedItems({{"Registry:Software\\Vendor", "Registry:Software\\Vendor"}}, kHome, "",
                           [&](const std::string& keyPath, const std::string& file) -> Status {
                             exported.push_back(keyPath);
                             if (keyPath != "Software\\Vendor") return Error("нет такого раздела");
                             return platform.store->writeWholeFile(file, "REGEDIT " + keyPath);
                           });
  server->SetScanStatus(kScanReady);
  auto client = admitted();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->RequestManifest());
  EXPECT_TRUE(exported.empty()) << "nothing is exported before a client asks";
  EXPECT_EQ(fetch(*client, "Registry:Software\\Vendor").value(), "REGEDIT Software\\Vendor");
  // Asking again exports again, so a client gets the key as it is at that moment and the count
  // below is 2.
  EXPECT_EQ(fetch(*client, "Registry:Software\\Vendor").value(), "REGEDIT Software\\Vendor");
  EXPECT_EQ(exported.size(), 2u);
  // Only served keys are exported.
  EXPECT_FALSE(fetch(*client, "Registry:Software\\Other"));
  EXPECT_EQ(exported.size(), 2u);
  // The export's file is gone once sent.
  for (const auto& entry : std::filesystem::directory_iterator(drive.hostPath("Temp"))) {
    if (entry.path().filename() != "ferrywise-hive-mounts") ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST_F(LanServerTest, RegistryRowsWithoutAnExporterAreRefused) {
  // serve passes no exporter, so the key is served but cannot be produced, and the refusal has its
  // own text.
  serve({{"Registry:Software\\Vendor", "Registry:Software\\Vendor"}});
  auto client = admitted();
  ASSERT_TRUE(client);
  auto answer = fetch(*client, "Registry:Software\\Vendor");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "ошибка от сервера при чтении Registry:Software\\Vendor: раздел реестра не раздаётся");
}

TEST_F(LanServerTest, StopRefusesNewClientsAndEndsAdmittedOnes) {
  auto client = admitted();
  ASSERT_TRUE(client);
  // One waits for a push, one is between requests.
  auto waiting = admitted();
  ASSERT_TRUE(waiting);
  ASSERT_FALSE(waiting->RequestManifest());
  server->Stop();
  EXPECT_TRUE(logs->waitFor("LAN Server остановлен."));
  auto refused = connect(server->PIN());
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->message().starts_with("ошибка подключения к 127.0.0.1:")) << refused.error->message();
  auto status = client->RequestStatus();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), std::string("ошибка чтения статуса: ") + kSenderClosed);
  auto pushed = waiting->WaitForManifestPush(std::chrono::seconds(5));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(), std::string("ошибка ожидания пуша манифеста: ") + kSenderClosed);
  server->Stop();
  EXPECT_EQ(logs->count("LAN Server остановлен."), 1u);
}

TEST_F(LanServerTest, FiveWrongPinsLockOutOneAddress) {
  // One of the five is not even a handshake: that counts too.
  {
    auto connection = dial(server->Port(), "127.0.0.2");
    ASSERT_TRUE(connection);
    sendFrame(*connection, FrameType::FrameFileReq, "{}");
    EXPECT_TRUE(closedByPeer(*connection));
  }
  // With the bad frame above these make five. The fifth still hears that the PIN is wrong; the
  // lockout message starts with the next attempt.
  for (int i = 0; i < 4; ++i) {
    auto answer = handshakeFrom("127.0.0.2", wrongPin());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Message, kHandshakeWrongPin);
  }
  // Even the right PIN is refused now, so the lock takes precedence over the PIN.
  auto locked = handshakeFrom("127.0.0.2", server->PIN());
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->Success);
  EXPECT_EQ(locked->Message, kLockedOutMessage);
  EXPECT_EQ(logs->count(kRestartAdvice), 1u);

  auto other = handshakeFrom("127.0.0.3", server->PIN());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Success);

  // A new start is a new PIN and a clean slate.
  start();
  auto again = handshakeFrom("127.0.0.2", server->PIN());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Success);
}

TEST_F(LanServerTest, TwentyWrongPinsInAllLockEveryone) {
  for (int host = 2; host <= 6; ++host) {
    // Five addresses with four misses each make 20, and no address reaches its own limit of five.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(handshakeFrom("127.0.0." + std::to_string(host), wrongPin()));
  }
  auto locked = handshakeFrom("127.0.0.7", server->PIN());
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->Success);
  EXPECT_EQ(locked->Message, kLockedOutMessage);
  EXPECT_EQ(logs->count(kRestartAdvice), 1u);
}

// Each type 15 lets the other side test one guess, so a burst of handshakes from one address gets no more of
// them than the address's limit, however many run at once (within the cap of connections before the PIN).
TEST_F(LanServerTest, ABurstOfHandshakesGetsNoMoreExchangesThanTheLimit) {
  constexpr int kBurst = static_cast<int>(kMaxUnadmittedConnections) - 4;
  std::vector<std::shared_ptr<TlsConnection>> connections;
  for (int i = 0; i < kBurst; ++i) {
    connections.push_back(dial(server->Port(), "127.0.0.2"));
    ASSERT_TRUE(connections.back());
  }
  std::atomic<int> exchanges{0};
  std::atomic<int> refusals{0};
  std::barrier start(kBurst);
  std::vector<std::thread> threads;
  for (auto& connection : connections) {
    threads.emplace_back([&, connection] {
      testing::ReceiverHandshake receiver(*connection, wrongPin());
      start.arrive_and_wait();
      sendFrame(*connection, FrameType::FrameHandshakeReq, receiver.request());
      auto frame = ReadFrame(*connection, kMaxFrame);
      if (!frame) return;
      if (frame->type == FrameType::FrameHandshakePake) {
        ++exchanges;
        sendFrame(*connection, FrameType::FrameHandshakeConfirm,
                  encodeRecord(HandshakeConfirm{encodeBase64(std::string(32, 'x')), "pc2", ""}));
        ReadFrame(*connection, kMaxFrame);
      } else if (frame->type == FrameType::FrameHandshakeResp) {
        auto answer = decodeRecord<HandshakeResp>(frame->payload);
        if (answer && answer->Message == kLockedOutMessage) ++refusals;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(exchanges, kWrongPinsPerAddress);
  EXPECT_EQ(refusals, kBurst - kWrongPinsPerAddress);
  EXPECT_TRUE(logs->waitFor(kRestartAdvice));
  EXPECT_FALSE(handshakeFrom("127.0.0.2", server->PIN())->Success) << "the address stays locked";
}

TEST_F(LanServerTest, SilentConnectionsAreClosedButAdmittedOnesMayIdle) {
  // A short limit keeps the test quick. It replaces the server from SetUp, so the client has to be
  // admitted after this line.
  start(std::chrono::milliseconds(300));
  auto client = admitted();
  ASSERT_TRUE(client);

  // Silent before TLS.
  boost::asio::io_context io;
  // Connects over TCP and never begins TLS, so the silence limit must already run during the TLS
  // handshake.
  boost::asio::ip::tcp::socket plain(io);
  plain.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->Port())});
  // Silent after TLS, before the handshake frame.
  auto tls = dial(server->Port());
  ASSERT_TRUE(tls);

  auto started = Clock::now();
  // A plain receive with a time-out of its own: the end of the stream, not the time-out, must come.
  timeval limit{5, 0};
  setsockopt(plain.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  // recv returns 0 at the end of the stream and -1 on a time-out or an error.
  EXPECT_EQ(::recv(plain.native_handle(), &byte, 1, 0), 0);
  EXPECT_TRUE(closedByPeer(*tls));
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(3000));

  // Longer than the 300 ms limit, which must no longer apply to a client past the handshake.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto status = client->RequestStatus();
  EXPECT_TRUE(status) << status.error().message();
}

// A flood of connections that never prove the PIN: past the cap they are closed at once, and they count as no
// wrong PIN for their address.
TEST_F(LanServerTest, ConnectionsPastTheCapBeforeThePinAreClosedAndCountAsNoAttempt) {
  boost::asio::io_context io;
  auto plainFrom = [&](const char* local) {
    auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
    socket->open(boost::asio::ip::tcp::v4());
    socket->bind({boost::asio::ip::make_address(local), 0});
    socket->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->Port())});
    return socket;
  };
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> silent;
  for (size_t i = 0; i < kMaxUnadmittedConnections; ++i) silent.push_back(plainFrom("127.0.0.4"));
  for (int i = 0; i < 8; ++i) {
    auto extra = plainFrom("127.0.0.5");
    timeval limit{5, 0};
    setsockopt(extra->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    EXPECT_EQ(::recv(extra->native_handle(), &byte, 1, 0), 0) << "connection " << i << " past the cap";
  }
  silent.clear();
  // The server frees the places as it notices the silent connections gone.
  std::shared_ptr<TlsConnection> connection;
  for (int i = 0; i < 100 && !connection; ++i) {
    auto tried = TlsConnection::connect("127.0.0.1", server->Port(), testing::kTestLimit, "127.0.0.5");
    if (tried) connection = *tried;
    if (!connection) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(connection);
  connection->setReadDeadline(Clock::now() + testing::kTestLimit);
  auto answer = testing::handshake(*connection, server->PIN());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->Success) << answer->Message;
}

// The sender's log follows each admitted receiver: that it came, and how it left: after its answers, in the middle
// of a row, or when the server stopped; each with what went out to it.
TEST_F(LanServerTest, TheSenderLogsEachReceiverFromConnectingToLeaving) {
  drive.writeText("Users/anna/a.txt", "abc");
  drive.writeFile("Users/anna/big.bin", 16 << 20);
  serve({{"a.txt", "C:\\Users\\anna\\a.txt"}, {"big.bin", "C:\\Users\\anna\\big.bin"}});

  auto finished = rawAdmitted();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(logs->waitFor("[LAN-SERVER] Получатель подключился: pc2 (127.0.0.1:"));
  sendFrame(*finished, FrameType::FrameFileReq, encodeRecord(FileReqPayload{"a.txt"}));
  EXPECT_EQ(readFrame(*finished).type, FrameType::FrameFileChunk);
  EXPECT_EQ(readFrame(*finished).type, FrameType::FrameFileEnd);
  finished->close();
  EXPECT_TRUE(logs->waitFor(") отключился, все запрошенное передано: передано файлов 1, 3 байт"));

  auto cut = rawAdmitted();
  ASSERT_TRUE(cut);
  sendFrame(*cut, FrameType::FrameFileReq, encodeRecord(FileReqPayload{"big.bin"}));
  EXPECT_EQ(readFrame(*cut).type, FrameType::FrameFileChunk);
  // Gone with bytes unread: the sender's next writes fail.
  cut.reset();
  EXPECT_TRUE(logs->waitFor(") отключился, не дождавшись конца файла big.bin: передано файлов 0, "));

  auto idle = rawAdmitted();
  ASSERT_TRUE(idle);
  server->Stop();
  EXPECT_TRUE(logs->waitFor(") закрыто остановкой сервера: передано файлов 0, 0 байт"));
  EXPECT_EQ(logs->count("[LAN-SERVER] Получатель подключился: pc2"), 3u);
}

// Connection threads that fail at once each write their line to standard error whole.
TEST_F(LanServerTest, DiagnosticLinesDoNotRunTogether) {
  constexpr int kPeers = 48;
  ::testing::internal::CaptureStderr();
  {
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> peers;
    for (int i = 0; i < kPeers; ++i) {
      peers.emplace_back(io).connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->Port())});
    }
    // All at once, so that the handlers fail together.
    for (auto& peer : peers) peer.close();
  }
  // Accepted after them: once it is in, every handler before it has started.
  EXPECT_TRUE(rawAdmitted());
  server->Stop();
  EXPECT_TRUE(server->threads()->waitForNone(std::chrono::seconds(5)));
  std::string written = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (size_t at = 0; at < written.size();) {
    size_t end = written.find('\n', at);
    if (end == std::string::npos) end = written.size();
    lines.push_back(written.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(lines.size(), static_cast<size_t>(kPeers));
  for (const auto& line : lines) {
    EXPECT_EQ(line, "Ошибка чтения первичности фрейма: соединение закрыто");
  }
}

TEST(LanServerStart, BusyPortIsAnErrorNamingThePort) {
  ferrywise::testing::TempDrive drive;
  auto first = NewServer(ferrywise::testing::platformOn(drive, {}), 0, {}, ServerOptions{"127.0.0.1"});
  ASSERT_FALSE(first->Start());
  // Asks for the port that the first server was given and still holds.
  auto second = NewServer(ferrywise::testing::platformOn(drive, {}), first->Port(), {}, ServerOptions{"127.0.0.1"});
  auto failed = second->Start();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message().starts_with("ошибка запуска TCP/TLS сервера на порту " + std::to_string(first->Port())))
      << failed->message();
  // The second server never came to listen, yet Stop is called on it too and has to cope with
  // that.
  second->Stop();
  first->Stop();
}

}  // namespace
}  // namespace ferrywise::nettransfer
