#include "nettransfer/receiver_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrywise::nettransfer {
namespace {

using namespace std::chrono_literals;

struct Logged {
  std::vector<std::string> lines;
  std::chrono::steady_clock::time_point now{};
  ReceiverLog log(std::string_view name = "pc2") {
    return ReceiverLog([this](const std::string& line) { lines.push_back(line); }, name, "10.0.0.2:5000",
                       [this] { return now; });
  }
};

// Rows that go out faster than a second give no line of their own; a count line comes once a second has passed,
// and only when something went out since the last.
TEST(ReceiverLog, CountsComeAtMostOnceASecond) {
  Logged logged;
  auto log = logged.log();
  for (int i = 0; i < 50; ++i) {
    log.asked("Documents\\f" + std::to_string(i));
    log.sent(100);
    log.sentWhole();
    log.answered();
    logged.now += 10ms;
  }
  logged.now += 600ms;
  log.sent(1);
  logged.now += 5s;
  log.sentWhole();  // a second later, with a row more: a line
  log.sentWhole();  // in the same second: none
  EXPECT_EQ(logged.lines, (std::vector<std::string>{
                              "[LAN-SERVER] Получатель подключился: pc2 (10.0.0.2:5000)",
                              "[LAN-SERVER] Получатель pc2 (10.0.0.2:5000): передано файлов 50, 5001 байт",
                              "[LAN-SERVER] Получатель pc2 (10.0.0.2:5000): передано файлов 51, 5001 байт",
                          }));
}

TEST(ReceiverLog, TheLastLineSaysHowTheReceiverLeft) {
  struct Case {
    const char* name;
    bool midRow;
    ReceiverLog::Ending ending;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"left after its answers", false, ReceiverLog::Ending::Left,
       "[LAN-SERVER] Получатель pc2 (10.0.0.2:5000) отключился, все запрошенное передано: передано файлов 1, 3 байт"},
      {"left in a row", true, ReceiverLog::Ending::Left,
       "[LAN-SERVER] Получатель pc2 (10.0.0.2:5000) отключился, не дождавшись конца файла Documents\\b: передано "
       "файлов 1, 5 байт"},
      {"server stopped", true, ReceiverLog::Ending::ServerStopped,
       "[LAN-SERVER] Соединение с получателем pc2 (10.0.0.2:5000) закрыто остановкой сервера, файл Documents\\b не "
       "передан целиком: передано файлов 1, 5 байт"},
      {"broken", false, ReceiverLog::Ending::Broken,
       "[LAN-SERVER] Связь с получателем pc2 (10.0.0.2:5000) прервана (неожиданный запрос): передано файлов 1, 3 "
       "байт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged logged;
    auto log = logged.log();
    log.asked("Documents\\a");
    log.sent(3);
    log.sentWhole();
    log.answered();
    if (c.midRow) {
      log.asked("Documents\\b");
      log.sent(2);
    }
    log.left(c.ending, "неожиданный запрос");
    EXPECT_EQ(logged.lines.back(), c.line);
  }
}

// The name is the receiver's own text: a long one is cut on a character, and none leaves the address alone.
TEST(ReceiverLog, TheReceiverIsNamedReadably) {
  Logged logged;
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "ж";
  (void)logged.log(cyrillic);
  (void)logged.log("");
  EXPECT_EQ(logged.lines[0], "[LAN-SERVER] Получатель подключился: " + cyrillic.substr(0, 64) + "… (10.0.0.2:5000)");
  EXPECT_EQ(logged.lines[1], "[LAN-SERVER] Получатель подключился: 10.0.0.2:5000");
}

}  // namespace
}  // namespace ferrywise::nettransfer
