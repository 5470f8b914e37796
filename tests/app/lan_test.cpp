// A LAN move between two Apps in one process, as the page drives them: the sender serves an old profile of
// its drive D, the receiver takes the ticked rows into Bob's profile or into an archive.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "nettransfer/client.h"
#include "nettransfer/mod_time.h"
#include "nettransfer/records.h"
#include "support/archive_fixture.h"
#include "support/fake_shell.h"
#include "support/fault_file_store.h"
#include "support/hive_fixture.h"
#include "support/test_platform.h"
#include "../nettransfer/tls_test_peer.h"

namespace ferrywise::app {
namespace {

using namespace ferrywise::testing;
namespace fs = std::filesystem;

constexpr const char* kAnna = "D:\\Windows.old\\Users\\Anna";
// An address and its network's broadcast address. Both Apps get it before startup, which keeps
// server, client and search on loopback.
const LanNetwork kLoopback{"127.0.0.1", "127.255.255.255"};

// A port nobody listens on at the moment.
int freePort() {
  // Binding to port 0 makes the system pick a free port. The acceptor closes on return, so the
  // number can be bound again by the test.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Waits a bounded time for `done`.
template <class Condition>
bool eventually(Condition done) {
  // At most 500 waits of 10 ms, about 5 seconds. `done` is asked once more at the end, so a
  // condition met during the last wait still counts; it runs at least twice and must therefore
  // have no side effects.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Compares whole lines, so a changed word or number in a log text fails the test; hasLineStarting
// is for lines whose end is left open.
bool hasLine(const FakeShell& shell, std::string_view line) {
  auto lines = shell.logs();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool hasLineStarting(const FakeShell& shell, std::string_view start) {
  auto lines = shell.logs();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// Entries of a temporary folder that an operation made (the registry mount table is the platform's own).
std::vector<std::string> leftoversIn(const std::string& hostFolder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hostFolder)) {
    std::string name = entry.path().filename().string();
    if (name != "ferrywise-hive-mounts" && name != "Ferrywise_Report.html") names.push_back(name);
  }
  // Directory iteration has no specified order, so the names are sorted before tests compare them
  // with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A sender that serves `manifest` and answers every file request with the bytes `files` holds for its relPath
// (none: "файл не найден"), noting what it was asked for, until the receiver closes; asked for `hangUpAt`, it
// sends one chunk and closes the connection; `slowAt` goes in chunks of 1 KiB with a pause after each.
class ScriptedSender {
 public:
  ScriptedSender(nettransfer::ManifestResp manifest, std::map<std::string, std::string> files, std::string hangUpAt = {},
                 std::string slowAt = {})
      : server_([this, manifest = std::move(manifest), files = std::move(files), hangUpAt = std::move(hangUpAt),
                 slowAt = std::move(slowAt)](nettransfer::TlsConnection& connection) {
          using namespace nettransfer;
          namespace peer = nettransfer::testing;
          peer::ScriptedServer::admit(connection);
          EXPECT_EQ(peer::readFrame(connection).type, FrameType::FrameManifestReq);
          peer::sendFrame(connection, FrameType::FrameManifestResp, encodeRecord(manifest));
          for (;;) {
            auto request = ReadFrame(connection, kMaxFrame);
            if (!request || request->type != FrameType::FrameFileReq) return;
            std::string relPath = decodeRecord<FileReqPayload>(request->payload)->RelPath;
            {
              std::lock_guard lock(mutex_);
              asked_.push_back(relPath);
            }
            if (relPath == hangUpAt) {
              peer::sendFrame(connection, FrameType::FrameFileChunk, "x");
              return;
            }
            auto file = files.find(relPath);
            if (file == files.end()) {
              peer::sendFrame(connection, FrameType::FrameError, "файл не найден");
              continue;
            }
            size_t chunk = relPath == slowAt ? 1024 : 65536;
            for (size_t at = 0; at < file->second.size(); at += chunk) {
              if (connection.writeFrame(FrameType::FrameFileChunk, std::string_view(file->second).substr(at, chunk))) return;
              if (relPath == slowAt) {
                ++slowChunks_;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
            }
            peer::sendFrame(connection, FrameType::FrameFileEnd);
          }
        }) {}

  int port() const { return server_.port(); }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  int slowChunks() const { return slowChunks_; }

 private:
  std::atomic<int> slowChunks_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  nettransfer::testing::ScriptedServer server_;
};

nettransfer::FileItemMetaData fileRow(std::string relPath, std::string originalKey, int64_t size) {
  return {relPath, originalKey, relPath, size, false};
}

class LanTest : public ::testing::Test {
 protected:
  LanTest() {
    senderC.makeDir("Users/Ivan");
    senderC.makeDir("Temp");
    oldD.writeText("Windows.old/Users/Anna/Documents/a.txt", "a");
    oldD.writeText("Windows.old/Users/Anna/Documents/sub/b.txt", "bb");
    oldD.writeText("Games/Save/s1.dat", "save");
    writeHive(oldD.hostPath("Windows.old/Users/Anna/NTUSER.DAT"),
              {{"Software\\Vendor", {{"Docs", "C:\\Users\\Anna\\Documents"}, {"Here", std::string(kAnna) + "\\x"}}},
               {"Software\\Other", {{"Secret", "not ticked"}}}});
    receiverC.makeDir("Users/Bob/Desktop");
    receiverC.makeDir("Temp");
    receiverD.makeDir("Games");

    sender = std::make_unique<App>(platformOn({{'C', &senderC}, {'D', &oldD}},
                                              {{"USERPROFILE", "C:\\Users\\Ivan"}, {"TEMP", "C:\\Temp"}}));
    sender->setLanNetwork(kLoopback);
    sender->startup(&senderShell);
    receiver = std::make_unique<App>(platformOn({{'C', &receiverC}, {'D', &receiverD}},
                                                {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}}));
    receiver->setLanNetwork(kLoopback);
    receiver->startup(&receiverShell);
  }
  // The receiver goes before the sender, and both go before the drives and shells they were given.
  ~LanTest() override {
    receiver.reset();
    sender.reset();
  }

  // Starts the sender's server and serves the selection of Anna's old profile.
  void serve(const std::vector<std::string>& paths) {
    // Calling serve again restarts the server with a new PIN, which receive picks up from `pin`. A
    // failed ASSERT here ends this helper but not the test that called it.
    auto info = sender->StartLANServer(port);
    ASSERT_TRUE(info) << info.error().message();
    pin = info->PIN;
    auto served = sender->SetLANServerSelectedItems(paths, kAnna);
    ASSERT_FALSE(served) << served->message();
  }
  // An empty Status is success, so tests expect true for a transfer that failed or skipped rows.
  // The port and PIN come from the fixture, where serve sets the PIN and tests with a scripted
  // server set both.
  Status receive(const std::vector<std::string>& paths, const std::string& mode, const std::string& archive = "",
                 const std::string& password = "") {
    return receiver->StartLANClientTransfer("127.0.0.1", port, pin, paths, mode, archive, password, false);
  }
  // The receiver again, on its drives through a store that fails where `faults` is told to.
  void receiverWithFaults(const std::function<void(FaultFileStore&)>& configure, bool verify = true) {
    auto platform = platformOn({{'C', &receiverC}, {'D', &receiverD}},
                               {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}});
    // The faulty store wraps the platform's own and takes its place before App is built, so the
    // new receiver works through it from the start.
    auto faults = std::make_shared<FaultFileStore>(platform.store);
    configure(*faults);
    platform.store = faults;
    // The new App is built while the old one still exists, and the assignment then destroys the
    // old one. The drives keep what was on them.
    receiver = std::make_unique<App>(platform);
    receiver->setLanNetwork(kLoopback);
    receiver->setVerifyWrites(verify);
    receiver->startup(&receiverShell);
  }
  // An error is returned as its text in parentheses, so a missing key or value shows up in
  // EXPECT_EQ as a readable difference instead of an access to an empty Result.
  std::string currentUserValue(App& app, const std::string& key, const std::string& name) {
    auto opened = app.platform().registry->openKey(platform::RegistryHive::CurrentUser, key);
    if (!opened) return "(" + opened.error().message() + ")";
    auto value = (*opened)->readString(name);
    return value ? *value : "(" + value.error().message() + ")";
  }

  // Receives from a scripted sender instead of the sending App.
  Status receiveFrom(ScriptedSender& scripted, const std::vector<std::string>& paths, const std::string& mode,
                     const std::string& archive = "") {
    port = scripted.port();
    pin = "123456";
    return receive(paths, mode, archive);
  }

  TempDrive senderC, oldD, receiverC, receiverD;
  FakeShell senderShell, receiverShell;
  std::unique_ptr<App> sender, receiver;
  // Chosen anew for each test, since GoogleTest builds a new fixture each time, and kept when a
  // test restarts its server.
  int port = freePort();
  std::string pin;
};

TEST_F(LanTest, TheServerStartsRestartsWithANewPinAndStops) {
  auto first = sender->StartLANServer(port);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Port, port);
  EXPECT_EQ(first->PIN.size(), 6u);
  EXPECT_TRUE(hasLine(senderShell, "[LAN] LAN Server запущен на порту " + std::to_string(port) + ". PIN-код: " + first->PIN));
  Json json = *first;
  EXPECT_EQ(json.dump().rfind("{\"pin\":\"" + first->PIN + "\",\"port\":" + std::to_string(port) + ",\"ips\":", 0), 0u);

  auto second = sender->StartLANServer(port);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(hasLine(senderShell, "[LAN] LAN Server остановлен."));
  // The first server's PIN opens nothing any more (unless both drew the same one).
  if (first->PIN != second->PIN) {
    auto refused = receiver->GetLANServerStatus("127.0.0.1", port, first->PIN);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), std::string("ошибка подключения: ") + nettransfer::kSenderNotProven);
  }
  auto status = receiver->GetLANServerStatus("127.0.0.1", port, second->PIN);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, "idle");
  EXPECT_TRUE(hasLine(receiverShell, "[LAN-CLIENT] Статус сервера: idle"));

  sender->StopLANServer();
  EXPECT_FALSE(receiver->GetLANServerStatus("127.0.0.1", port, second->PIN));
}

// The page may call start and stop from several threads at once: the process stays up, and what is left is
// one server that answers its own PIN, or none.
TEST_F(LanTest, OverlappingStartsAndStopsLeaveOneWorkingServer) {
  boost::asio::io_context io;
  int busy = freePort();
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(busy)});
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        if ((i + t) % 3 == 2) {
          sender->StopLANServer();
        } else {
          (void)sender->StartLANServer((i + t) % 3 == 0 ? port : busy);
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  auto info = sender->StartLANServer(port);
  ASSERT_TRUE(info) << info.error().message();
  auto status = receiver->GetLANServerStatus("127.0.0.1", port, info->PIN);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, "idle");
  sender->StopLANServer();
}

// The search goes to loopback's broadcast address here, so it never leaves this machine.
TEST_F(LanTest, ASearchFindsTheRunningServerAndNothingOnceItStops) {
  auto info = sender->StartLANServer(port);
  ASSERT_TRUE(info) << info.error().message();
  auto found = receiver->DiscoverLANServers();
  ASSERT_TRUE(found) << found.error().message();
  // There are two layers: the Result says whether the search could run, the optional whether it
  // found a server. Finding none is a success without a value, not an empty list.
  ASSERT_TRUE(found->has_value());
  ASSERT_EQ((*found)->size(), 1u);
  EXPECT_EQ((**found)[0].IP, "127.0.0.1");
  EXPECT_EQ((**found)[0].Port, port);
  EXPECT_EQ((**found)[0].Hostname, sender->platform().environment->hostName());

  sender->StopLANServer();
  auto none = receiver->DiscoverLANServers();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value()) << "the page gets null";
}

// `holder` keeps the port for the whole test, so the server cannot bind it. Stopping after the
// failed start is still accepted and logged, the calls that need a server return an error, and
// NotifyLANClientScanning merely has to return.
TEST_F(LanTest, APortInUseFailsTheStartAndWithoutAServerNothingIsServed) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  auto started = sender->StartLANServer(port);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message().rfind("ошибка запуска TCP/TLS сервера на порту " + std::to_string(port) + ": ", 0),
            0u)
      << started.error().message();
  sender->StopLANServer();
  EXPECT_TRUE(hasLine(senderShell, "[LAN] LAN Server остановлен."));

  auto served = sender->SetLANServerSelectedItems({"Documents"}, kAnna);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->message(), "LAN сервер не запущен");
  EXPECT_TRUE(hasLine(senderShell, "[LAN-SERVER] Ошибка: LAN Сервер не запущен!"));
  auto scanned = sender->StartLANScan({"Documents"}, kAnna);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->message(), "LAN сервер не запущен");
  sender->NotifyLANClientScanning();
}

// Fetching the manifest also brings over the sender's last scan: the JSON set here ends up in the
// receiver's lanTargetJSON, and targetSystemPort names the receiver's own endpoint.
TEST_F(LanTest, TheLightManifestNamesEveryRowAndTheTreeGoesToTheLoopbackEndpoint) {
  sender->setLastScannedSystemJSON(R"({"profiles":[]})");
  serve({"Documents", "AbsPath:D:\\Games\\Save", "Registry:Software\\Vendor"});
  EXPECT_TRUE(hasLine(senderShell, "[LAN-SERVER] Успешно зафиксировано элементов для раздачи клиенту: 3"));
  auto manifest = receiver->GetLANManifest("127.0.0.1", port, pin);
  ASSERT_TRUE(manifest) << manifest.error().message();
  Json light = Json::parse(*manifest);
  std::vector<std::string> keys;
  for (const auto& [key, value] : light.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "fileEntries", "oldUser", "sourceOS", "targetSystemPort"}));
  // The log counts the 3 ticked items, while the manifest has 6 sorted rows: the 2 folders, the 3
  // files below them and the registry key.
  EXPECT_EQ(light["fileEntries"], Json({"AbsPath:D:\\Games\\Save", "AbsPath:D:\\Games\\Save\\s1.dat", "Documents",
                                        "Documents\\a.txt", "Documents\\sub\\b.txt", "Registry:Software\\Vendor"}));
  EXPECT_EQ(light["oldUser"], "Anna");
  EXPECT_EQ(light["sourceOS"], "Windows LAN Transfer");
  EXPECT_EQ(light["targetSystemPort"], receiver->lanTargetPort());
  EXPECT_EQ(receiver->lanTargetJSON(), R"({"profiles":[]})");
}

TEST_F(LanTest, ADirectMoveTakesTheTickedRowsIntoThisProfile) {
  // This file has the same name as a served file that is not ticked, so it has to survive the
  // transfer.
  receiverC.writeText("Users/Bob/Documents/a.txt", "Bob's own");
  serve({"Documents", "AbsPath:D:\\Games\\Save", "Registry:Software\\Vendor", "Registry:Software\\Other"});
  // A sub-folder of a served folder, a served absolute folder and one of two keys.
  auto moved = receive({"Documents\\sub", "AbsPath:D:\\Games\\Save", "Registry:Software\\Vendor"}, "direct");
  ASSERT_FALSE(moved) << moved->message();

  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/sub/b.txt")), "bb");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), "Bob's own");
  EXPECT_EQ(readHostFile(receiverD.hostPath("Games/Save/s1.dat")), "save");
  // The key arrives with both spellings of Anna's old profile made Bob's.
  EXPECT_EQ(currentUserValue(*receiver, "Software\\Vendor", "Docs"), "C:\\Users\\Bob\\Documents");
  EXPECT_EQ(currentUserValue(*receiver, "Software\\Vendor", "Here"), "C:\\Users\\Bob\\x");
  EXPECT_FALSE(receiver->platform().registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Other"));

  // Rows are numbered by their place among all rows of the manifest.
  std::vector<std::string> progress;
  for (const auto& text : receiverShell.progress()) progress.push_back(text);
  // The 7 rows in order are the Save folder, s1.dat, Documents, a.txt, sub\b.txt, and the keys
  // Other and Vendor. Rows 2, 5 and 7 are downloaded: the folder rows 1 and 3 carry no data, and
  // rows 4 and 6 were not ticked.
  EXPECT_EQ(progress, (std::vector<std::string>{"Скачивание [2 / 7]: AbsPath:D:\\Games\\Save\\s1.dat",
                                                "Скачивание [5 / 7]: Documents\\sub\\b.txt",
                                                "Скачивание [7 / 7]: Registry:Software\\Vendor"}));
  EXPECT_EQ(receiverShell.logs().back(), "[LAN] Прямой перенос по локальной сети успешно завершен!");
  EXPECT_TRUE(leftoversIn(receiverC.hostPath("Temp")).empty());
  EXPECT_TRUE(leftoversIn(senderC.hostPath("Temp")).empty());
}

// Rows the sender names absolutely land here as its profile and installation: below its profile in this one,
// whether it names the profile where it lies or as its own system did (a sender running on the old PC), and its
// installation root on this system drive; so also when they come through an archive restored elsewhere.
TEST_F(LanTest, AbsoluteRowsOfTheSendersProfileLandInThisProfile) {
  oldD.writeText("Windows.old/Users/Anna/AppData/Local/Programs/Opera/launcher.exe", "opera");
  oldD.writeText("Windows.old/Games/Slot/s.sav", "slot");
  const std::vector<std::string> paths = {"AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Opera",
                                          "AbsPath:D:\\Windows.old\\Games\\Slot"};
  serve(paths);
  auto moved = receive(paths, "direct");
  ASSERT_FALSE(moved) << moved->message();
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/AppData/Local/Programs/Opera/launcher.exe")), "opera");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Games/Slot/s.sav")), "slot");
  EXPECT_FALSE(fs::exists(receiverD.hostPath("Windows.old")));

  auto packed = receive(paths, "backup", "C:\\Temp\\lan.winbak");
  ASSERT_FALSE(packed) << packed->message();
  receiverC.makeDir("Users/Carol");
  auto restored = receiver->RestoreFromWinbak("C:\\Temp\\lan.winbak", "C:\\Users\\Carol", "", false);
  ASSERT_FALSE(restored) << restored->message();
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Carol/AppData/Local/Programs/Opera/launcher.exe")), "opera");

  senderC.writeText("Users/Anna/AppData/Roaming/App/s.ini", "ini");
  const std::vector<std::string> onOldPc = {"AbsPath:C:\\Users\\Anna\\AppData\\Roaming\\App"};
  ASSERT_FALSE(sender->SetLANServerSelectedItems(onOldPc, "C:\\Users\\Anna"));
  moved = receive(onOldPc, "direct");
  ASSERT_FALSE(moved) << moved->message();
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/AppData/Roaming/App/s.ini")), "ini");
  EXPECT_FALSE(fs::exists(receiverC.hostPath("Users/Anna"))) << "no folder is named after the sender's user";
}

// A transfer that skips a row returns an error with both counts even though the other rows were
// stored, and no log line may contain the word for success.
TEST_F(LanTest, ARowThatFailsLeavesNothingAndIsNamed) {
  oldD.writeText("Windows.old/Users/Anna/Desktop/gone.txt", "soon gone");
  receiverC.writeText("Users/Bob/Desktop/gone.txt", "Bob's own");
  serve({"Desktop\\gone.txt", "Documents\\a.txt"});
  // Deleted after the selection was fixed, so the manifest still names a row that the sender can
  // no longer read.
  fs::remove(oldD.hostPath("Windows.old/Users/Anna/Desktop/gone.txt"));

  auto moved = receive({"Desktop\\gone.txt", "Documents\\a.txt"}, "");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Сетевой перенос завершен с пропусками: получено 1, пропущено 1");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Desktop/gone.txt")), "Bob's own");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), "a");
  auto lines = receiverShell.logs();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Пропущено: Desktop\\gone.txt — ", 0) == 0; }));
  for (const auto& line : lines) EXPECT_EQ(line.find("успешно"), std::string::npos) << line;
  // The one entry is Bob's old gone.txt; no partial download may lie beside it.
  EXPECT_TRUE(leftoversIn(receiverC.hostPath("Users/Bob/Desktop")).size() == 1);

  // In an archive the failed row is not packed, and the archive does not call itself a success either.
  auto packed = receive({"Desktop\\gone.txt", "Documents\\a.txt"}, "backup", "C:\\Users\\Bob\\lan.winbak");
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->message(), "Сетевой перенос в архив завершен с пропусками: упаковано 1, пропущено 1");
}

// No archive path is given, so the file gets a default name on Bob's desktop. Restoring it for
// Carol shows that the archive carries everything needed to place files and rewrite Anna's paths
// for a third user.
TEST_F(LanTest, AnArchiveMadeOverTheLanRestoresLikeALocalOne) {
  serve({"Documents", "AbsPath:D:\\Games\\Save", "Registry:Software\\Vendor"});
  auto packed = receive({"Documents", "AbsPath:D:\\Games\\Save", "Registry:Software\\Vendor"}, "backup", "", "pw");
  ASSERT_FALSE(packed) << packed->message();
  std::string archive = "C:\\Users\\Bob\\Desktop\\Ferrywise_LAN_Backup.winbak";
  EXPECT_TRUE(hasLine(receiverShell, "[LAN] Сетевой перенос в .winbak файл успешно завершен!"));
  // The count is of the archive's entries read back once it was written.
  EXPECT_TRUE(hasLine(receiverShell, "[LAN] Проверка записанного архива..."));
  EXPECT_TRUE(hasLine(receiverShell, "Проверено: 4, не совпало: 0, пропущено: 0"));
  EXPECT_TRUE(leftoversIn(receiverC.hostPath("Temp")).empty()) << "the download folder is gone";

  auto info = receiver->ReadBackupInfo(archive);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->oldUser, "Anna");
  EXPECT_EQ(info->sourceOS, "Windows LAN Transfer");
  EXPECT_EQ(info->fileEntries,
            (std::vector<std::string>{"AbsPath:D:\\Games\\Save", "Documents", "Registry:Software\\Vendor"}));

  receiverC.makeDir("Users/Carol");
  auto restored = receiver->RestoreFromWinbak(archive, "C:\\Users\\Carol", "pw", false);
  ASSERT_FALSE(restored) << restored->message();
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Carol/Documents/a.txt")), "a");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Carol/Documents/sub/b.txt")), "bb");
  EXPECT_EQ(readHostFile(receiverD.hostPath("Games/Save/s1.dat")), "save");
  // The key is read from the receiver's current-user hive, while the paths in its values point to
  // the chosen target, Carol's profile.
  EXPECT_EQ(currentUserValue(*receiver, "Software\\Vendor", "Docs"), "C:\\Users\\Carol\\Documents");
  EXPECT_EQ(currentUserValue(*receiver, "Software\\Vendor", "Here"), "C:\\Users\\Carol\\x");
}

// GetLANManifest waits as long as the sender has nothing to hand out and reports the statuses it
// sees as events. It therefore runs in a thread of its own while the test acts for the sender.
TEST_F(LanTest, AWaitingReceiverFollowsTheSenderFromIdleToThePushedManifest) {
  auto info = sender->StartLANServer(port);
  ASSERT_TRUE(info);
  pin = info->PIN;
  // The waiting thread assigns this variable, so it must not be read before the join.
  Result<std::string> manifest = Error("not yet");
  std::thread waiting([&] { manifest = receiver->GetLANManifest("127.0.0.1", port, pin); });
  auto statuses = [&] {
    std::vector<std::string> seen;
    for (const auto& [name, payload] : receiverShell.events) {
      if (name == "lan-client-status") seen.push_back(Json::parse(payload).get<std::string>());
    }
    return seen;
  };
  EXPECT_TRUE(eventually([&] { return !statuses().empty(); }));
  sender->NotifyLANClientScanning();
  // The second status shows that the sender has left idle, which the early transfer below depends
  // on for its error text.
  EXPECT_TRUE(eventually([&] { return statuses().size() >= 2; }));
  // Scanning: a transfer asked for now fails at once.
  auto early = receive({"Documents"}, "direct");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->message(), "ошибка запроса манифеста: scanning");

  ASSERT_FALSE(sender->StartLANScan({"Documents"}, kAnna));
  waiting.join();
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(Json::parse(*manifest)["fileEntries"], Json({"Documents", "Documents\\a.txt", "Documents\\sub\\b.txt"}));
  // The preparation announces itself again.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "scanning", "scanning"}));
  EXPECT_TRUE(eventually([&] { return hasLine(senderShell, "[LAN-SERVER] Сканирование завершено. Готово элементов: 1"); }));
}

// A written row is read back before it takes its place: one that landed changed is a mismatch and the old
// file stays; with the read-back off it is taken as it landed.
TEST_F(LanTest, ARowThatReadsBackChangedIsAMismatchUnlessReadBackIsOff) {
  serve({"Documents"});
  struct Case {
    bool verify;
    const char* landed;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {true,
       "Bob's own",
       {"Не совпало: Documents\\a.txt — записанный файл C:\\Users\\Bob\\Documents\\a.txt не совпадает с полученными "
        "данными",
        "Проверено: 1, не совпало: 1, пропущено: 0",
        "Сетевой перенос завершен с пропусками: получено 1, пропущено 1"}},
      {false,
       "A",
       {"[LAN] Прямой перенос по локальной сети успешно завершен!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verify ? "read back" : "not read back");
    fs::remove_all(receiverC.hostPath("Users/Bob"));
    receiverC.writeText("Users/Bob/Documents/a.txt", "Bob's own");
    receiverWithFaults([](FaultFileStore& faults) { faults.corrupted.insert("a.txt"); }, c.verify);
    // Bob's own file was written after the sender's: only this policy lets the received one replace it.
    ASSERT_FALSE(receiver->SetConflictPolicy("replace"));
    receiverShell.events.clear();
    (void)receive({"Documents"}, "direct");
    EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), c.landed);
    EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/sub/b.txt")), "bb");
    for (const auto& line : c.lines) EXPECT_TRUE(hasLine(receiverShell, line)) << line;
    // Nothing was checked when the read-back is off, and the log does not claim a count.
    EXPECT_EQ(hasLineStarting(receiverShell, "Проверено: "), c.verify);
    EXPECT_EQ(leftoversIn(receiverC.hostPath("Users/Bob/Documents")), (std::vector<std::string>{"a.txt", "sub"}));
  }
}

// The manifest's size is the length a file row must have: one that comes shorter or longer fails, and the
// file it would replace stays.
TEST_F(LanTest, ARowOfAnotherLengthThanItsManifestSaysFails) {
  using namespace nettransfer;
  nettransfer::testing::ScriptedServer server([](TlsConnection& connection) {
    nettransfer::testing::ScriptedServer::admit(connection);
    EXPECT_EQ(nettransfer::testing::readFrame(connection).type, FrameType::FrameManifestReq);
    ManifestResp manifest;
    manifest.SourceUser = "C:\\Users\\Anna";
    for (auto [path, size] : {std::pair{"Documents\\short.txt", 5}, {"Documents\\long.txt", 1}, {"Documents\\ok.txt", 2}}) {
      manifest.Files.push_back({path, path, path, size, false});
    }
    nettransfer::testing::sendFrame(connection, FrameType::FrameManifestResp, encodeRecord(manifest));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(nettransfer::testing::readFrame(connection).type, FrameType::FrameFileReq);
      nettransfer::testing::sendFrame(connection, FrameType::FrameFileChunk, "ok");
      nettransfer::testing::sendFrame(connection, FrameType::FrameFileEnd);
    }
    (void)ReadFrame(connection, kMaxFrame);
  });
  port = server.port();
  pin = "123456";
  receiverC.writeText("Users/Bob/Documents/short.txt", "old");
  auto moved = receive({"Documents"}, "direct");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Сетевой перенос завершен с пропусками: получено 1, пропущено 2");
  EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Documents\\short.txt — размер полученных данных (2) не совпадает с "
                                     "размером в манифесте отправителя (5)"));
  EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Documents\\long.txt — отправитель прислал больше данных, чем указано "
                                     "в манифесте (1 байт)"));
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/short.txt")), "old");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/ok.txt")), "ok");
  EXPECT_EQ(leftoversIn(receiverC.hostPath("Users/Bob/Documents")), (std::vector<std::string>{"ok.txt", "short.txt"}));
}

// A receive that left rows out keeps its journal; the next one of the same selection from the same sender
// fetches only what is not in place as it was left, and clears what the cut run left beside the targets.
TEST_F(LanTest, AReceiveCutShortIsResumed) {
  // Desktop\c.txt is gone from the sender by the time it is asked for: that row fails.
  const std::vector<std::string> paths = {"Documents", "Desktop\\c.txt"};
  serve(paths);
  auto first = receive(paths, "direct");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message(), "Сетевой перенос завершен с пропусками: получено 2, пропущено 1");
  const std::string journal = "Users/Bob/AppData/Local/Ferrywise/Journals/lan.journal";
  ASSERT_TRUE(hostFileExists(receiverC.hostPath(journal)));

  // Each received file has its sender's time.
  const std::string senderA = oldD.hostPath("Windows.old/Users/Anna/Documents/a.txt");
  EXPECT_EQ(fs::last_write_time(receiverC.hostPath("Users/Bob/Documents/a.txt")), fs::last_write_time(senderA));

  // On the sender meanwhile: a.txt is as it was, b.txt changed at its size (only its time tells), c.txt is
  // there. A killed receive left a temporary file beside the targets.
  const std::string senderB = oldD.hostPath("Windows.old/Users/Anna/Documents/sub/b.txt");
  auto bTime = fs::last_write_time(senderB);
  oldD.writeText("Windows.old/Users/Anna/Documents/sub/b.txt", "BB");
  fs::last_write_time(senderB, bTime + std::chrono::seconds(5));
  oldD.writeText("Windows.old/Users/Anna/Desktop/c.txt", "now");
  receiverC.writeText("Users/Bob/Documents/~ferrywise-00000000000000aa.part", "torn");
  serve(paths);
  receiverShell.events.clear();
  auto second = receive(paths, "direct");
  ASSERT_FALSE(second) << second->message();
  EXPECT_TRUE(hasLine(receiverShell, "[LAN] Удалено временных файлов прерванного приема: 1"));
  EXPECT_TRUE(hasLine(receiverShell, "[LAN] Уже получено ранее, пропущено: 1"));
  // a.txt was in place as received, at the manifest's size and time: not fetched again; b.txt was.
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), "a");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/sub/b.txt")), "BB");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Desktop/c.txt")), "now");
  EXPECT_EQ(leftoversIn(receiverC.hostPath("Users/Bob/Documents")), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_FALSE(hostFileExists(receiverC.hostPath(journal))) << "a complete receive removes its journal";

  // Another selection is another receive: nothing of an earlier one is trusted.
  serve(paths);
  fs::remove(oldD.hostPath("Windows.old/Users/Anna/Desktop/c.txt"));
  ASSERT_TRUE(receive(paths, "direct"));
  ASSERT_TRUE(hostFileExists(receiverC.hostPath(journal)));
  oldD.writeText("Windows.old/Users/Anna/Documents/a.txt", "Z");
  serve(paths);
  receiverShell.events.clear();
  auto other = receive({"Documents\\a.txt"}, "direct");
  ASSERT_FALSE(other) << other->message();
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), "Z");
  for (const auto& line : receiverShell.logs()) EXPECT_EQ(line.rfind("[LAN] Уже получено ранее", 0), std::string::npos);
}

TEST_F(LanTest, RowsThatNameForbiddenPlacesAreSkipped) {
  using namespace nettransfer;
  // A row of the sender's profile lands in Bob's, but not through a link that leads out of it.
  receiverC.makeDir("Elsewhere");
  receiverC.symlink(receiverC.hostPath("Elsewhere"), "Users/Bob/Linked");
  nettransfer::testing::ScriptedServer server([](TlsConnection& connection) {
    nettransfer::testing::ScriptedServer::admit(connection);
    EXPECT_EQ(nettransfer::testing::readFrame(connection).type, FrameType::FrameManifestReq);
    ManifestResp manifest;
    manifest.SourceUser = "C:\\Users\\Mallory";
    for (const char* path : {"..\\..\\escape.txt", "AbsPath:C:\\Users\\Bob\\..\\..\\escape.txt",
                             "AbsPath:\\\\?\\C:\\escape.txt", "AbsPath:C:\\Users\\Mallory\\Linked\\escape.txt",
                             "Documents\\ok.txt"}) {
      manifest.Files.push_back({path, path, path, 2, false});
    }
    nettransfer::testing::sendFrame(connection, FrameType::FrameManifestResp, encodeRecord(manifest));
    // Only the row with a proper place is asked for.
    Frame request = nettransfer::testing::readFrame(connection);
    EXPECT_EQ(request.type, FrameType::FrameFileReq);
    EXPECT_EQ(decodeRecord<FileReqPayload>(request.payload)->RelPath, "Documents\\ok.txt");
    nettransfer::testing::sendFrame(connection, FrameType::FrameFileChunk, "ok");
    nettransfer::testing::sendFrame(connection, FrameType::FrameFileEnd);
    (void)ReadFrame(connection, kMaxFrame);
  });
  port = server.port();
  pin = "123456";
  auto moved = receive({"..\\..\\escape.txt", "AbsPath:C:\\Users\\Bob\\..\\..\\escape.txt",
                        "AbsPath:\\\\?\\C:\\escape.txt", "AbsPath:C:\\Users\\Mallory\\Linked\\escape.txt",
                        "Documents\\ok.txt"},
                       "direct");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Сетевой перенос завершен с пропусками: получено 1, пропущено 4");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/ok.txt")), "ok");
  for (const auto& entry : fs::recursive_directory_iterator(receiverC.root())) {
    EXPECT_NE(entry.path().filename(), "escape.txt") << entry.path();
  }
}

// The sender's originalKey admits no row: a tick of Documents takes only what lies below Documents, not rows
// the sender files under that key that name the system folder, the autostart folder or a registry key.
TEST_F(LanTest, OnlyRowsBelowATickedPathOfTheirOwnKindAreAskedFor) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  for (const char* path : {"Documents\\a.txt", "AbsPath:C:\\Windows\\System32\\evil.dll",
                           "AbsPath:C:\\Users\\Olga\\Desktop\\evil.txt",
                           "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\evil.bat",
                           "Registry:Software\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
    manifest.Files.push_back(fileRow(path, "Documents", 1));
  }
  ScriptedSender scripted(manifest, {{"Documents\\a.txt", "a"}});
  auto moved = receiveFrom(scripted, {"Documents"}, "direct");
  ASSERT_FALSE(moved) << moved->message();
  EXPECT_EQ(scripted.asked(), (std::vector<std::string>{"Documents\\a.txt"}));
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), "a");
  EXPECT_FALSE(receiver->platform().registry->openKey(platform::RegistryHive::CurrentUser,
                                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
}

// A tick the sender's list does not hold (its selection changed since the tree was shown) is named as skipped,
// and the run does not call itself a success, in either mode.
TEST_F(LanTest, ATickedPathTheSenderDoesNotListIsNamedAsSkipped) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  manifest.Files.push_back(fileRow("Documents\\a.txt", "Documents", 1));
  struct Case {
    std::string mode;
    std::vector<std::string> ticked;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"direct", {"Documents", "Pictures", "AbsPath:D:\\Documents"}, "Сетевой перенос завершен с пропусками: получено 1, пропущено 2"},
      {"direct", {"Pictures"}, "Сетевой перенос завершен с пропусками: получено 0, пропущено 1"},
      {"backup", {"Documents", "Pictures"}, "Сетевой перенос в архив завершен с пропусками: упаковано 1, пропущено 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.ticked.back());
    receiverShell.events.clear();
    ScriptedSender scripted(manifest, {{"Documents\\a.txt", "a"}});
    auto moved = receiveFrom(scripted, c.ticked, c.mode, "C:\\Temp\\lan.winbak");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message(), c.outcome);
    EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Pictures — нет в списке отправителя"));
  }
}

// A row that streams far more than its manifest's size fails once it passes that size, with nothing more
// written (the disk here holds only the listed 10 bytes of it), and the next row still comes whole.
TEST_F(LanTest, ARowThatStreamsPastItsSizeFailsBeforeItFillsTheDisk) {
  receiverWithFaults([](FaultFileStore& faults) { faults.spaceFor["big.bin"] = 10; });
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  manifest.Files = {fileRow("Documents\\big.bin", "Documents", 10), fileRow("Documents\\ok.txt", "Documents", 2)};
  ScriptedSender scripted(manifest, {{"Documents\\big.bin", std::string(3 << 20, 'x')}, {"Documents\\ok.txt", "ok"}});
  auto moved = receiveFrom(scripted, {"Documents"}, "direct");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Сетевой перенос завершен с пропусками: получено 1, пропущено 1");
  EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Documents\\big.bin — отправитель прислал больше данных, чем указано в "
                                     "манифесте (10 байт)"));
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/ok.txt")), "ok");
  EXPECT_EQ(leftoversIn(receiverC.hostPath("Users/Bob/Documents")), (std::vector<std::string>{"ok.txt"}));
}

// Rows the user did tick land only where a restore may write: nothing in the Windows folder but the hosts file,
// nothing in another user's profile or the autostart folder of all users, not the live hive, not through a link
// that leads elsewhere; the old installation's places land as the direct move puts them. Each refusal says why.
TEST_F(LanTest, TickedRowsLandOnlyWhereARestoreMayWrite) {
  receiverC.makeDir("Elsewhere");
  receiverD.symlink(receiverC.hostPath("Elsewhere"), "Games/Out");
  struct Case {
    std::string relPath;
    std::string landsAt;  // a host path on C:, or the reason it is refused
  };
  const std::vector<Case> cases = {
      {"AbsPath:D:\\Windows.old\\Program Files\\X\\x.exe", "Program Files/X/x.exe"},
      {"AbsPath:C:\\Windows\\System32\\drivers\\etc\\hosts", "Windows/System32/drivers/etc/hosts"},
      {"AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Roaming\\App\\a.ini", "Users/Bob/AppData/Roaming/App/a.ini"},
      {"AbsPath:C:\\Windows\\System32\\evil.dll", "в системной папке Windows можно записать только файл hosts"},
      {"AbsPath:D:\\Windows.old\\Windows\\System32\\evil.dll",
       "в системной папке Windows можно записать только файл hosts"},
      {"AbsPath:C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\evil.bat",
       "папка автозагрузки всех пользователей не принимает файлы другого ПК"},
      {"AbsPath:C:\\Users\\Default\\AppData\\evil.txt", "путь ведет в профиль другого пользователя"},
      {"AbsPath:C:\\Users\\Anna\\NTUSER.DAT", "файл реестра профиля (NTUSER.DAT) не заменяется"},
      {"ntuser.dat.LOG1", "файл реестра профиля (NTUSER.DAT) не заменяется"},
      {"D:x", "путь указан относительно диска «D:»"},
      {"AbsPath:D:\\Games\\Out\\evil.dll", "путь на этом ПК ведет через ссылку в другое место"},
  };
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = kAnna;
  std::map<std::string, std::string> files;
  std::vector<std::string> ticked;
  for (const auto& c : cases) {
    manifest.Files.push_back(fileRow(c.relPath, c.relPath, 1));
    files[c.relPath] = "x";
    ticked.push_back(c.relPath);
  }
  ScriptedSender scripted(manifest, files);
  auto moved = receiveFrom(scripted, ticked, "direct");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Сетевой перенос завершен с пропусками: получено 3, пропущено 8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    bool lands = c.landsAt.find('/') != std::string::npos;
    if (lands) {
      EXPECT_EQ(readHostFile(receiverC.hostPath(c.landsAt)), "x");
    } else {
      EXPECT_TRUE(hasLine(receiverShell, "Пропущено: " + c.relPath + " — " + c.landsAt));
    }
    auto asked = scripted.asked();
    EXPECT_EQ(std::find(asked.begin(), asked.end(), c.relPath) != asked.end(), lands) << "a refused row is not asked for";
  }
  EXPECT_TRUE(fs::is_empty(receiverC.hostPath("Elsewhere")));
  EXPECT_FALSE(fs::exists(receiverC.hostPath("Users/Default")));
  EXPECT_FALSE(fs::exists(receiverC.hostPath("ProgramData")));
}

// An archive made over the LAN holds only what the receiver names: its list is the ticked paths that received a
// row, no file passes for its manifest or a registry export, and two names that differ in letter case are both
// packed, the second numbered and named in the log.
TEST_F(LanTest, AnArchiveMadeOverTheLanTakesItsNamesFromTheReceiver) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  manifest.Files = {fileRow("Documents\\a.txt", "Documents", 1), fileRow("Documents\\A.TXT", "Documents", 1),
                    fileRow("Documents\\x.txt", "Registry:Software\\Microsoft\\Windows\\CurrentVersion\\Run", 1),
                    fileRow("manifest.json", "manifest.json", 1), fileRow("Registry\\Run.reg", "Registry", 1),
                    fileRow("Pictures\\p.jpg", "Pictures", 1)};
  std::map<std::string, std::string> files;
  for (const auto& row : manifest.Files) files[row.RelPath] = row.RelPath.substr(0, 1);
  ScriptedSender scripted(manifest, files);
  const std::string archive = "C:\\Temp\\lan.winbak";
  auto packed = receiveFrom(scripted, {"Documents", "manifest.json", "Registry"}, "backup", archive);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->message(), "Сетевой перенос в архив завершен с пропусками: упаковано 3, пропущено 2");
  EXPECT_TRUE(hasLine(receiverShell, "Пропущено: manifest.json — имя manifest.json в архиве зарезервировано"));
  EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Registry\\Run.reg — имя Registry/Run.reg в архиве зарезервировано"));
  EXPECT_TRUE(hasLine(receiverShell, "[LAN] В архиве под другим именем: Documents/a.txt → Documents/a (2).txt"));

  auto info = receiver->ReadBackupInfo(archive);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->fileEntries, (std::vector<std::string>{"Documents"}));
  auto reader = openArchive(receiver->platform(), archive);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(entryNames(**reader), (std::vector<std::string>{"manifest.json", "Documents/A.TXT", "Documents/a (2).txt",
                                                            "Documents/x.txt"}));
}

// A sender that hangs up part-way fails the row it was sending; the rows after it are one line with their count,
// not a line each, and each counts as skipped.
TEST_F(LanTest, ALostConnectionIsOneLineForTheRowsItLeft) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  std::map<std::string, std::string> files;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    std::string path = std::string("Documents\\") + name + ".txt";
    manifest.Files.push_back(fileRow(path, "Documents", 2));
    files[path] = "ok";
  }
  for (const std::string mode : {"direct", "backup"}) {
    SCOPED_TRACE(mode);
    receiverShell.events.clear();
    ScriptedSender scripted(manifest, files, "Documents\\b.txt");
    auto moved = receiveFrom(scripted, {"Documents"}, mode, "C:\\Temp\\lan.winbak");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message(), mode == "direct" ? "Сетевой перенос завершен с пропусками: получено 1, пропущено 4"
                                                 : "Сетевой перенос в архив завершен с пропусками: упаковано 1, пропущено 4");
    EXPECT_EQ(scripted.asked(), (std::vector<std::string>{"Documents\\a.txt", "Documents\\b.txt"}));
    EXPECT_TRUE(hasLineStarting(receiverShell, "Пропущено: Documents\\b.txt — "));
    EXPECT_TRUE(hasLine(receiverShell, "Пропущено: 127.0.0.1:" + std::to_string(port) +
                                           " — соединение с отправителем потеряно, остальные строки не получены: 3"));
    EXPECT_FALSE(hasLineStarting(receiverShell, "Пропущено: Documents\\c.txt"));
  }
}

// A row of a very long path that fails (the sender's error quotes the path again) is named in a line cut to a
// readable length; no line of the receive runs past 1,000 characters.
TEST_F(LanTest, ASkipLineOfALongPathIsCutToAReadableLength) {
  std::string path = "Documents";
  for (int i = 0; i < 8; ++i) path += "\\" + std::string(200, static_cast<char>('a' + i));
  path += "\\x.txt";
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  manifest.Files.push_back(fileRow(path, "Documents", 1));
  ScriptedSender scripted(manifest, {});
  auto moved = receiveFrom(scripted, {"Documents"}, "direct");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(hasLineStarting(receiverShell, "Пропущено: Documents\\" + std::string(100, 'a')));
  auto lines = receiverShell.logs();
  for (const auto& line : lines) EXPECT_LE(line.size(), 1000u) << line;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("…hhhh") != std::string::npos && line.ends_with("файл не найден");
  }));
}

// An archive that could not be written is known before any row comes: its folder is missing, or the disk has no
// room for the rows both downloaded and packed. Nothing is asked for, and the error names the archive.
TEST_F(LanTest, AnArchiveWithoutAFolderOrRoomFailsBeforeAnyRowIsAskedFor) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  manifest.Files = {fileRow("Documents\\a.txt", "Documents", 3 << 20), fileRow("Pictures\\p.jpg", "Pictures", 1 << 30)};
  struct Case {
    std::string archive;
    std::optional<int64_t> available;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"C:\\No\\Such\\lan.winbak", std::nullopt,
       "ошибка записи архива C:\\No\\Such\\lan.winbak: папка C:\\No\\Such не найдена"},
      // The ticked rows are 3 MiB: they need 6 MiB on the one drive that holds both the downloads and the archive.
      {"C:\\Temp\\lan.winbak", 5 << 20,
       "ошибка записи архива C:\\Temp\\lan.winbak: недостаточно свободного места на диске C:\\: требуется 6 МБ, "
       "свободно 5 МБ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    receiverWithFaults([&](FaultFileStore& faults) { faults.available = c.available; });
    ScriptedSender scripted(manifest, {{"Documents\\a.txt", std::string(3 << 20, 'a')}});
    auto packed = receiveFrom(scripted, {"Documents"}, "backup", c.archive);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->message(), c.error);
    EXPECT_TRUE(scripted.asked().empty());
    EXPECT_TRUE(hasLine(receiverShell, "[LAN] Ошибка записи архива: " + c.error));
  }
}

}  // namespace
}  // namespace ferrywise::app

namespace ferrywise::app {
namespace {

// A cancel from another thread stops a receive between two chunks of a row: the rows that came whole stay, the
// row cut off leaves nothing (no file beside its target, no archive, no download), the rows not received are
// named, and the next operation is not refused as if one still ran.
TEST_F(LanTest, ACancelStopsAReceiveBetweenTwoChunksAndFreesTheSlot) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  manifest.Files = {fileRow("Documents\\a.txt", "Documents", 1), fileRow("Documents\\b.bin", "Documents", 200 * 1024),
                    fileRow("Documents\\c.txt", "Documents", 1)};
  std::map<std::string, std::string> files = {
      {"Documents\\a.txt", "a"}, {"Documents\\b.bin", std::string(200 * 1024, 'b')}, {"Documents\\c.txt", "c"}};
  for (const std::string mode : {"direct", "backup"}) {
    SCOPED_TRACE(mode);
    receiverShell.events.clear();
    ScriptedSender slow(manifest, files, {}, "Documents\\b.bin");
    std::thread canceller([&] {
      EXPECT_TRUE(eventually([&] { return slow.slowChunks() >= 3; }));
      receiver->CancelOperation();
    });
    auto start = std::chrono::steady_clock::now();
    auto moved = receiveFrom(slow, {"Documents"}, mode, "C:\\Temp\\lan.winbak");
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "200 chunks would take 4 s";
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message(), "отменено");
    EXPECT_EQ(moved->kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(hasLine(receiverShell, "Отменено пользователем"));
    EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Documents\\b.bin — отменено"));
    EXPECT_TRUE(hasLine(receiverShell, "Пропущено: Documents\\c.txt — отменено"));
    EXPECT_EQ(slow.asked(), (std::vector<std::string>{"Documents\\a.txt", "Documents\\b.bin"}));
    EXPECT_FALSE(fs::exists(receiverC.hostPath("Temp/lan.winbak")));
    EXPECT_EQ(leftoversIn(receiverC.hostPath("Temp")), std::vector<std::string>{});
    if (mode == "direct") {
      EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/a.txt")), "a");
      std::vector<std::string> documents;
      for (const auto& entry : fs::directory_iterator(receiverC.hostPath("Users/Bob/Documents"))) {
        documents.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(documents, std::vector<std::string>{"a.txt"});
    }

    // The slot is free, and the cancel given before does not carry over.
    ScriptedSender next(manifest, files);
    auto again = receiveFrom(next, {"Documents"}, mode, "C:\\Temp\\lan2.winbak");
    EXPECT_FALSE(again) << again->message();
    if (mode == "direct") {
      EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/b.bin")), files["Documents\\b.bin"]);
    }
    fs::remove_all(receiverC.hostPath("Users/Bob/Documents"));
  }
}

// A cancel ends the wait for a manifest the sender has not prepared yet, long before its limit.
TEST_F(LanTest, ACancelEndsTheWaitForAPushedManifest) {
  auto info = sender->StartLANServer(port);
  ASSERT_TRUE(info);
  Result<std::string> manifest = Error("not yet");
  std::thread waiting([&] { manifest = receiver->GetLANManifest("127.0.0.1", port, info->PIN); });
  EXPECT_TRUE(eventually([&] { return hasLineStarting(receiverShell, "[TIME-3] Сервер ещё не начал сканирование"); }));
  auto start = std::chrono::steady_clock::now();
  receiver->CancelOperation();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().message(), "отменено");
  EXPECT_EQ(manifest.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(hasLine(receiverShell, "Отменено пользователем"));
}

}  // namespace
}  // namespace ferrywise::app

namespace ferrywise::app {
namespace {

// A receive is taken only from the sender whose tree the page shows: the one the manifest's connect reached, at
// the same address, with the same certificate and the same user. Any other is named in the log and nothing is
// asked of it.
TEST_F(LanTest, AReceiveStopsAtASenderThatIsNotTheOneWhoseTreeIsShown) {
  // The same sender, unchanged: the receive goes through.
  serve({"Documents"});
  ASSERT_TRUE(receiver->GetLANManifest("127.0.0.1", port, pin));
  auto same = receive({"Documents"}, "direct");
  EXPECT_FALSE(same) << same->message();

  // Restarted on the same port: a new certificate (and PIN).
  auto manifestsSent = [&] {
    auto lines = senderShell.logs();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("[LAN] [LAN-SERVER] Отправка манифеста"); });
  };
  auto sentBefore = manifestsSent();
  auto restarted = sender->StartLANServer(port);
  ASSERT_TRUE(restarted);
  ASSERT_FALSE(sender->SetLANServerSelectedItems({"Documents"}, kAnna));
  pin = restarted->PIN;
  auto afterRestart = receive({"Documents"}, "direct");
  ASSERT_TRUE(afterRestart);
  const std::string why = "другой сертификат: сервер на нем перезапущен или это другой компьютер";
  EXPECT_EQ(afterRestart->message(), "отправитель не тот, чье дерево показано: " + why);
  EXPECT_TRUE(hasLine(receiverShell, "[LAN] Отправитель не тот, чье дерево показано (" + why +
                                         "). Прием остановлен: подключитесь к нему заново."));
  EXPECT_EQ(manifestsSent(), sentBefore) << "nothing is asked of the restarted sender";

  // Another address altogether.
  std::atomic<int> after{0};  // 1: closed without a request, 2: asked for something
  nettransfer::testing::ScriptedServer elsewhere([&](nettransfer::TlsConnection& peer) {
    nettransfer::testing::ScriptedServer::admit(peer);
    after = nettransfer::testing::closedByPeer(peer) ? 1 : 2;
  });
  int shownPort = port;
  port = elsewhere.port();
  pin = "123456";
  auto otherAddress = receive({"Documents"}, "direct");
  ASSERT_TRUE(otherAddress);
  EXPECT_EQ(otherAddress->message(), "отправитель не тот, чье дерево показано: другой адрес: 127.0.0.1:" +
                                         std::to_string(port) + " вместо 127.0.0.1:" + std::to_string(shownPort));
  EXPECT_TRUE(eventually([&] { return after != 0; }));
  EXPECT_EQ(after, 1);
}

// The same certificate at the same address, but the sender answers for another user than it did for the tree.
TEST_F(LanTest, AReceiveStopsAtASenderThatAnswersForAnotherUser) {
  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\anna";
  manifest.Files = {fileRow("Documents\\a.txt", "Documents", 1)};
  std::atomic<int> connection{0};
  std::atomic<int> after{0};  // 1: closed without a request, 2: asked for something
  nettransfer::testing::ScriptedServer scripted(
      [&](nettransfer::TlsConnection& peer) {
        using namespace nettransfer;
        namespace sender_peer = nettransfer::testing;
        if (connection++ == 0) {
          sender_peer::ScriptedServer::admit(peer);
          EXPECT_EQ(sender_peer::readFrame(peer).type, FrameType::FrameManifestReq);
          sender_peer::sendFrame(peer, FrameType::FrameManifestResp, encodeRecord(manifest));
          return;
        }
        sender_peer::ScriptedServer::admit(peer, "123456", "C:\\Users\\olga");
        after = sender_peer::closedByPeer(peer) ? 1 : 2;
      },
      2);
  port = scripted.port();
  pin = "123456";
  ASSERT_TRUE(receiver->GetLANManifest("127.0.0.1", port, pin));
  auto moved = receive({"Documents"}, "direct");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "отправитель не тот, чье дерево показано: другой пользователь: C:\\Users\\olga вместо "
                              "C:\\Users\\anna");
  EXPECT_TRUE(hasLineStarting(receiverShell, "[LAN] Отправитель не тот, чье дерево показано (другой пользователь: "));
  EXPECT_TRUE(eventually([&] { return after != 0; }));
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace ferrywise::app

namespace ferrywise::app {
namespace {

// A receive into the profile over files already there: the sender's older Report stays out, its newer Plan
// replaces the stale one, a row of the same size and time is not fetched at all, and a row without a time is
// written beside the file it meets.
TEST_F(LanTest, FilesAlreadyOnThisPcAreReplacedOnlyAsThePolicySays) {
  constexpr int64_t k2015 = 1'430'000'000, k2019 = 1'560'000'000, k2030 = 1'900'000'000;
  auto at = [&](const char* relative, const std::string& text, int64_t seconds) {
    receiverC.writeText(relative, text);
    std::filesystem::last_write_time(receiverC.hostPath(relative),
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(seconds - std::time(nullptr)));
    auto info = receiver->platform().store->infoOf(std::string("C:\\") + platform::withBackslashes(relative));
    return info ? info->modifiedNs : 0;
  };
  at("Users/Bob/Documents/Report.docx", "written here in 2030", k2030);
  at("Users/Bob/Documents/Plan.docx", "stale", k2015);
  int64_t sameTime = at("Users/Bob/Documents/Same.txt", "same", k2015);
  at("Users/Bob/Documents/Untimed.txt", "here", k2015);

  nettransfer::ManifestResp manifest;
  manifest.SourceUser = "C:\\Users\\Anna";
  auto row = [&](const char* path, int64_t size, std::string modTime) {
    auto made = fileRow(path, "Documents", size);
    made.ModTime = std::move(modTime);
    manifest.Files.push_back(made);
  };
  row("Documents\\Report.docx", 11, nettransfer::formatModTime(k2019 * 1'000'000'000));
  row("Documents\\Plan.docx", 9, nettransfer::formatModTime(k2019 * 1'000'000'000));
  row("Documents\\Same.txt", 4, nettransfer::formatModTime(sameTime));
  row("Documents\\Untimed.txt", 4, "");
  ScriptedSender scripted(manifest, {{"Documents\\Report.docx", "old pc 2019"},
                                     {"Documents\\Plan.docx", "plan 2019"},
                                     {"Documents\\Same.txt", "same"},
                                     {"Documents\\Untimed.txt", "ther"}});
  auto moved = receiveFrom(scripted, {"Documents"}, "direct");
  ASSERT_FALSE(moved) << moved->message();
  EXPECT_EQ(scripted.asked(), (std::vector<std::string>{"Documents\\Plan.docx", "Documents\\Untimed.txt"}));
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/Report.docx")), "written here in 2030");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/Plan.docx")), "plan 2019");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/Untimed.txt")), "here");
  EXPECT_EQ(readHostFile(receiverC.hostPath("Users/Bob/Documents/Untimed (со старого ПК).txt")), "ther");
  auto logs = receiverShell.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Оставлен файл, который уже был на этом ПК: C:\\Users\\Bob\\Documents\\Report.docx"),
            logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[LAN] Уже есть на этом ПК, не скачано: 1"), logs.end());
}

}  // namespace
}  // namespace ferrywise::app
