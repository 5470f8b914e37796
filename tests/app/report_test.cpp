#include <gtest/gtest.h>

#include <fstream>

#include "app/app.h"
#include "app/running_programs.h"
#include "app/summary_report.h"
#include "migrator/migrator.h"
#include "shell/http_shell.h"
#include "support/fake_shell.h"
#include "support/http_client.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

// Returns the text after the first open marker, up to the next close marker. A missing open gives
// an empty string. A missing close makes the length huge, which substr clamps, so the rest of the
// text comes back.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  size_t start = text.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  return text.substr(start, text.find(close, start) - start);
}

TEST(SummaryReport, RowsByKindWithTheirLabelsEscaped) {
  // The prefix decides the icon and label. "AbsPath:." and a bare "AbsPath:" both read as the
  // current directory, while a bare "Registry:" leaves just the hive root. "Registr" is shorter
  // than the prefix it resembles and must fall through to a profile item.
  const std::vector<std::string> items = {
      "Documents",
      "AbsPath:D:\\Old & <New>\\it's",
      "AbsPath:.",
      "AbsPath:",
      "Registry:Software\\Vendor",
      "Registry:",
      "Registr",
  };
  std::string page = buildReportPage("Прямой перенос", items, "05.01.2026 09:03:07");
  std::string list = between(page, "<div class=\"list\">\n", "</div>\n</div>\n</body>");
  const std::string expected =
      "<div class=\"row\"><span class=\"icon\">📁</span><span>Профиль: Documents</span></div>\n"
      "<div class=\"row\"><span class=\"icon\">📁</span><span>Внешний путь: D:\\Old &amp; &lt;New&gt;\\it&#39;s</span></div>\n"
      "<div class=\"row\"><span class=\"icon\">📁</span><span>Внешний путь: Текущая директория</span></div>\n"
      "<div class=\"row\"><span class=\"icon\">📁</span><span>Внешний путь: Текущая директория</span></div>\n"
      "<div class=\"row\"><span class=\"icon\">⚙️</span><span>Реестр: HKCU\\Software\\Vendor</span></div>\n"
      "<div class=\"row\"><span class=\"icon\">⚙️</span><span>Реестр: HKCU\\</span></div>\n"
      "<div class=\"row\"><span class=\"icon\">📁</span><span>Профиль: Registr</span></div>\n";
  EXPECT_EQ(list, expected);
  EXPECT_NE(page.find("<div class=\"value\">Прямой перенос</div><div class=\"label\">Тип операции</div>"),
            std::string::npos);
  // The count is the number of items passed in, seven here, with the two current-directory rows
  // counted separately.
  EXPECT_NE(page.find("<div class=\"value\">7</div><div class=\"label\">Успешно перенесено</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"value\">05.01.2026 09:03:07</div>"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Отчет Ferrywise</title>"), std::string::npos);
  EXPECT_NE(page.find("Детализированный отчет Ferrywise</h1>"), std::string::npos);
  EXPECT_NE(page.find("<h2>📋 Реестр скопированных данных:</h2>"), std::string::npos);

  std::string empty = buildReportPage("Создание бэкапа", {}, "x");
  EXPECT_NE(empty.find("<div class=\"value\">0</div>"), std::string::npos);
  EXPECT_EQ(between(empty, "<div class=\"list\">\n", "</div>"), "");
}

// The checks after writing are counted apart from what was left out, and each list names its files.
TEST(SummaryReport, CountsCheckedMismatchedAndSkippedAndListsTheLastTwo) {
  const std::vector<SkippedItem> skipped = {
      {"Documents\\a.txt", Error("проверка файла: записанное содержимое не совпадает с исходным", ErrorKind::Mismatch)},
      {"Documents\\<b>.txt", Error("отказано в доступе", ErrorKind::AccessDenied)},
      {"Pictures\\c.jpg", Error("не удается найти указанный файл или папку", ErrorKind::NotFound)},
  };
  std::string page = buildReportPage("Прямой перенос", {"Documents", "Pictures"}, "x", skipped, 41);
  // Reads a card's value backwards from its label: it finds the closing tag joined to the label,
  // then takes what follows the nearest '>' before it. For "41</div><div class="label">Проверено"
  // that '>' ends the value's opening tag, leaving "41". A card that is not on the page gives
  // "missing", which no count can equal.
  auto cardOf = [&page](std::string_view label) {
    std::string tail = "</div><div class=\"label\">" + std::string(label) + "</div>";
    size_t end = page.find(tail);
    if (end == std::string::npos) return std::string("missing");
    size_t start = page.rfind('>', end - 1) + 1;
    return page.substr(start, end - start);
  };
  EXPECT_EQ(cardOf("Проверено"), "41");
  EXPECT_EQ(cardOf("Не совпало"), "1");
  EXPECT_EQ(cardOf("Пропущено"), "2");
  // Passing a checked count replaces the single success card of the shorter call with the three
  // check cards.
  EXPECT_EQ(cardOf("Успешно перенесено"), "missing");
  // This list is cut at the following heading and the skipped list at the end of the page, so
  // mismatches have to come first. In the other order the skipped cut would run on into a.txt and
  // fail below.
  std::string mismatchList = between(page, "<h2>⚠️ Не совпало:</h2>\n<div class=\"list\">\n", "</div>\n<h2>");
  EXPECT_NE(mismatchList.find("Documents\\a.txt — проверка файла"), std::string::npos);
  EXPECT_EQ(mismatchList.find("c.jpg"), std::string::npos);
  std::string skippedList = between(page, "<h2>⚠️ Пропущено:</h2>\n<div class=\"list\">\n", "</div>\n</div>\n</body>");
  EXPECT_NE(skippedList.find("Documents\\&lt;b&gt;.txt — отказано в доступе"), std::string::npos);
  EXPECT_NE(skippedList.find("Pictures\\c.jpg"), std::string::npos);
  EXPECT_EQ(skippedList.find("a.txt"), std::string::npos);

  // The split goes by error kind: the one Mismatch is counted alone, and AccessDenied and NotFound
  // together make the two skipped. The 41 is printed as given, with nothing subtracted.
  EXPECT_EQ(checkCountsText(41, skipped), "Проверено: 41, не совпало: 1, пропущено: 2");

  // Nothing left out: the three counts still stand, and no list follows the moved items.
  std::string clean = buildReportPage("Прямой перенос", {"Documents"}, "x", {}, 3);
  EXPECT_NE(clean.find("<div class=\"value\">3</div><div class=\"label\">Проверено</div>"), std::string::npos);
  EXPECT_NE(clean.find("<div class=\"value\">0</div><div class=\"label\">Не совпало</div>"), std::string::npos);
  EXPECT_EQ(clean.find("<h2>⚠️"), std::string::npos);
}

TEST(SummaryReport, DateIsDayMonthYearAndA24HourClock) {
  // std::tm counts months from 0 and years from 1900, so 0 and 126 must print as 01 and 2026.
  // Single-digit fields are padded to two places, and hour 21 tells a 24-hour clock from a 12-hour
  // one.
  std::tm local{};
  local.tm_mday = 5;
  local.tm_mon = 0;
  local.tm_year = 126;
  local.tm_hour = 21;
  local.tm_min = 3;
  local.tm_sec = 7;
  EXPECT_EQ(reportDateText(local), "05.01.2026 21:03:07");
}

// The handler as the browser reads it from the attribute, and the path as the script reads the string.
std::string unescapeAttribute(std::string text) {
  // The ampersand entity comes last so that decoding it cannot create an entity for an earlier
  // pass: "&amp;lt;" ends as "&lt;", not "<".
  const std::pair<std::string, std::string> entities[] = {
      {"&#39;", "'"}, {"&#34;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), plain);
  }
  return text;
}

std::string readScriptString(const std::string& handler) {
  // 15 is the length of the searched text, so start lands on the first character after the path's
  // opening quote.
  size_t start = handler.find("'OpenReport', '") + 15;
  std::string value;
  for (size_t i = start; i < handler.size() && handler[i] != '\''; ++i) {
    // A backslash is dropped and the next character taken literally, so an escaped quote does not
    // end the loop: O\'Brien reads as O'Brien, and a doubled backslash as one.
    if (handler[i] == '\\') ++i;
    value += handler[i];
  }
  return value;
}

TEST(SummaryReport, LogLineLinksToTheReportWhateverThePath) {
  // The second path has an apostrophe, which could end the script string, and an ampersand. The
  // third has a double quote and tags, which could end the attribute or the element.
  for (std::string path : {"C:\\Users\\Anna\\AppData\\Local\\Temp\\Ferrywise_Report.html",
                           "C:\\Users\\O'Brien & Co\\Temp\\Ferrywise_Report.html",
                           "C:\\Temp\\\"><script>alert(1)</script>\\Ferrywise_Report.html"}) {
    std::string line = reportLogLine(path);
    EXPECT_EQ(line.rfind("Отчет сформирован во временной папке: <br/><a href=\"#\" onclick=\"", 0), 0u) << line;
    std::string attribute = between(line, "onclick=\"", "\"");
    EXPECT_EQ(attribute.find_first_of("<>'\""), std::string::npos) << "the attribute stays one attribute";
    std::string handler = unescapeAttribute(attribute);
    // The round trip must restore the exact path. A raw double quote in the attribute would have
    // cut it short above, and the path read back would then differ.
    EXPECT_EQ(readScriptString(handler), path);
    EXPECT_NE(handler.find("return false;"), std::string::npos);
    EXPECT_NE(line.find(">📄 Открыть отчет</a>"), std::string::npos);
  }
}

TEST(SummaryReport, LongTextInALogLineKeepsItsEndsAndCutsNoCharacterOrEntity) {
  struct Case {
    std::string text;
    size_t limit;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"C:\\short", 20, "C:\\short"},
      {"abcdefghijklmnopqrstuvwxyz", 13, "abcde…vwxyz"},
      // Cyrillic letters are two bytes: none is split.
      {"абвгдежзийклмн", 13, "аб…лмн"},
      // An entity that escapeHtml wrote stays whole or goes whole.
      {"a&amp;bcdefghij&lt;k", 13, "a…ghij&lt;k"},
      {"abc&quot;defghijklmnopq", 13, "abc…klmnopq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string cut = shortenForLog(c.text, c.limit);
    EXPECT_EQ(cut, c.cut);
    EXPECT_LE(cut.size(), c.limit);
  }
}

TEST(RunningPrograms, WatchedImageNamesInQuotesOnly) {
  // "notchrome.exe" and "viber.exe.bak" each contain a watched name but lack a quote on one side
  // of it, so a plain substring search would wrongly report them.
  std::string csv =
      "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n"
      "\"Telegram.exe\",\"10\",\"Console\",\"1\",\"0 K\"\r\n"
      "\"chrome.exe\",\"11\",\"Console\",\"1\",\"0 K\"\r\n"
      "\"notchrome.exe\",\"12\",\"Console\",\"1\",\"0 K\"\r\n"
      "\"viber.exe.bak\",\"13\",\"Console\",\"1\",\"0 K\"\r\n";
  auto running = findRunningPrograms(csv);
  // Matching ignores case and yields lower-case names. The order is not that of the CSV, where
  // Telegram comes first.
  EXPECT_EQ(running, (std::vector<std::string>{"chrome.exe", "telegram.exe"}));
  EXPECT_EQ(runningProgramsWarning(running),
            "ВНИМАНИЕ: Обнаружены запущенные программы (chrome.exe, telegram.exe). Их файлы могут быть "
            "заблокированы для копирования.");
  EXPECT_EQ(runningProgramsWarning({}), "");
  EXPECT_TRUE(findRunningPrograms("").empty());
}

using ferrywise::testing::FakeShell;
using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;

TEST(SummaryReportFile, EachReportReplacesTheLastAndLinksToIt) {
  TempDrive drive;
  drive.makeDir("Users/Anna/AppData/Local/Temp");
  App app(platformOn(drive, {{"TEMP", "C:\\Users\\Anna\\AppData\\Local\\Temp"}}));
  FakeShell shell;
  app.startup(&shell);
  app.generateSummaryReport("Прямой перенос", {"Documents"});
  app.generateSummaryReport("Создание бэкапа", {"Registry:Software\\Vendor", "Desktop"});

  std::ifstream file(drive.hostPath("Users/Anna/AppData/Local/Temp/Ferrywise_Report.html"));
  // A default-made iterator marks end of stream, so the whole file is read for the searches below.
  std::string page((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(page.find("Создание бэкапа"), std::string::npos);
  EXPECT_EQ(page.find("Прямой перенос"), std::string::npos) << "the second report replaced the first";
  // One event per report, which also shows that startup itself sends none.
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[1].first, "log");
  // Each separator is four backslashes in the event text, written as eight in this literal. The
  // path's single backslash is doubled for the script string and doubled again in the event's
  // payload.
  EXPECT_NE(shell.events[1].second.find("C:\\\\\\\\Users\\\\\\\\Anna\\\\\\\\AppData\\\\\\\\Local\\\\\\\\Temp\\\\\\\\Ferrywise_Report.html"),
            std::string::npos)
      << shell.events[1].second;

  // A temporary folder that cannot be written still gives the line.
  App nowhere(platformOn(drive, {{"TEMP", "Q:\\Temp"}}));
  FakeShell other;
  nowhere.startup(&other);
  nowhere.generateSummaryReport("Прямой перенос", {});
  ASSERT_EQ(other.events.size(), 1u);
}

TEST(SummaryReportFile, OpenReportAndCancelAnswerOverRpc) {
  TempDrive drive;
  drive.writeFile("Temp/Ferrywise_Report.html", 10);
  App app(platformOn(drive, {{"TEMP", "C:\\Temp"}}));
  shell::HttpShell shell(app);
  // start returns a value that is false on success. It has to run before the client is made, since
  // the client needs the port.
  ASSERT_FALSE(shell.start());
  app.startup(&shell);
  ferrywise::testing::HttpClient client(shell.port());
  ferrywise::testing::HttpFields token{{"X-Ferrywise-Token", shell.sessionToken()}};

  auto cancel = client.post("/rpc/CancelOperation", "[]", token);
  EXPECT_EQ(cancel.body, R"({"result":null})") << "nothing to cancel is no error";
  // Keeping this pointer lets the test watch the copier that a later cancel should reach. The
  // cancel sent before it existed must leave it untouched.
  auto first = app.freshMigrator();
  EXPECT_FALSE(first->IsCancelled()) << "an earlier cancel does not carry over";
  EXPECT_EQ(client.post("/rpc/CancelOperation", "[]", token).body, R"({"result":null})");
  EXPECT_TRUE(first->IsCancelled());
  // A cancel marks just the current copier, so asking for another one yields a clear flag although
  // the first stays cancelled.
  EXPECT_FALSE(app.freshMigrator()->IsCancelled()) << "the next operation starts with a fresh copier";
  // The raw literal keeps both backslashes, which JSON decodes to one, so the path received is
  // C:\Temp\gone.html. A failed open is still HTTP status 200, with the failure carried in the
  // body's error field.
  auto missing = client.post("/rpc/OpenReport", R"(["C:\\Temp\\gone.html"])", token);
  ASSERT_EQ(missing.status, 200) << missing.failure;
  // rfind with position 0 tests for a prefix, leaving the reason after the colon unchecked.
  EXPECT_EQ(Json::parse(missing.body)["error"].get<std::string>().rfind("не удается открыть C:\\Temp\\gone.html: ", 0),
            0u)
      << missing.body;
}

}  // namespace
}  // namespace ferrywise::app
