#include "app/summary_report.h"

#include <algorithm>
#include <cstdio>

namespace ferrywise::app {
namespace {

// transfer_paths.h spells the same two prefixes; a change there must be repeated here, or the rows
// get the wrong label.
constexpr std::string_view kAbsPathPrefix = "AbsPath:";
constexpr std::string_view kRegistryPrefix = "Registry:";

constexpr const char* kStyle = R"(
  body { background: #0f172a; color: #f8fafc; font-family: 'Segoe UI', system-ui, sans-serif; margin: 0; padding: 32px; }
  .panel { max-width: 900px; margin: 0 auto; background: #1e293b; border-radius: 12px; padding: 28px 32px;
           box-shadow: 0 10px 30px rgba(0, 0, 0, 0.45); }
  h1 { color: #38bdf8; font-size: 24px; margin: 0 0 20px; padding-bottom: 14px; border-bottom: 1px solid #334155;
       display: flex; align-items: center; gap: 10px; }
  .cards { display: grid; grid-template-columns: repeat(3, 1fr); gap: 14px; margin-bottom: 24px; }
  .card { background: #334155; border-radius: 10px; padding: 16px; }
  .card .value { font-size: 24px; font-weight: bold; color: #38bdf8; word-break: break-word; }
  .card .label { font-size: 13px; text-transform: uppercase; letter-spacing: 0.06em; color: #cbd5e1; margin-top: 6px; }
  h2 { color: #cbd5e1; font-size: 17px; margin: 0 0 10px; }
  .list { background: #0f172a; border: 1px solid #334155; border-radius: 8px; max-height: 500px; overflow-y: auto; }
  .row { font-family: monospace; font-size: 13.5px; color: #94a3b8; padding: 7px 12px; border-bottom: 1px solid #1e293b;
         display: flex; gap: 8px; word-break: break-all; }
  .icon { width: 16px; flex: none; }
  .list::-webkit-scrollbar { width: 8px; }
  .list::-webkit-scrollbar-thumb { background: #334155; border-radius: 4px; }
  .list::-webkit-scrollbar-thumb:hover { background: #475569; }
)";

constexpr const char* kDownloadIcon =
    R"(<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="#38bdf8" stroke-width="2" )"
    R"(stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3v12"/>)"
    R"(<path d="M7 10l5 5 5-5"/><path d="M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/></svg>)";

struct Row {
  const char* icon;
  std::string label;
};

// Picks the icon and label by the item's prefix; an item with neither prefix counts as a path in
// the profile. The label is still raw text, so the caller must escape it.
Row rowFor(std::string_view item) {
  if (item.substr(0, kAbsPathPrefix.size()) == kAbsPathPrefix) {
    std::string_view rest = item.substr(kAbsPathPrefix.size());
    // "AbsPath:D:\Data" is shown as "Внешний путь: D:\Data"; an empty rest or "." gets the words
    // for the current directory instead of a blank.
    return {"📁", "Внешний путь: " + std::string(rest.empty() || rest == "." ? "Текущая директория" : rest)};
  }
  if (item.size() >= kRegistryPrefix.size() && item.substr(0, kRegistryPrefix.size()) == kRegistryPrefix) {
    // The item carries no hive name, so it is added here: "Registry:Software\Vendor" is shown as
    // "Реестр: HKCU\Software\Vendor".
    return {"⚙️", "Реестр: HKCU\\" + std::string(item.substr(kRegistryPrefix.size()))};
  }
  return {"📁", "Профиль: " + std::string(item)};
}

// Only the value is escaped. The label goes in as markup, so pass fixed text there.
std::string card(std::string_view value, std::string_view label) {
  return "<div class=\"card\"><div class=\"value\">" + escapeHtml(value) + "</div><div class=\"label\">" +
         std::string(label) + "</div></div>";
}

// The path as a single-quoted script string: backslashes doubled, single quotes escaped.
std::string scriptString(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // C:\temp becomes 'C:\\temp'; with a single backslash the script would read \t as a tab.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped again. Bytes
  // of multi-byte UTF-8 characters are all above the ASCII range and pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&#34;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

namespace {

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of `text`'s beginning of at most `size` bytes that ends on a character and outside an entity.
size_t headLength(std::string_view text, size_t size) {
  while (size > 0 && size < text.size() && isUtf8Continuation(text[size])) --size;
  size_t amp = text.substr(0, size).rfind('&');
  if (amp != std::string_view::npos && text.substr(amp, size - amp).find(';') == std::string_view::npos) size = amp;
  return size;
}

// The start of `text`'s end of at most `size` bytes, on a character and outside an entity.
size_t tailStart(std::string_view text, size_t size) {
  size_t start = text.size() - std::min(size, text.size());
  while (start < text.size() && isUtf8Continuation(text[start])) ++start;
  size_t semicolon = text.find(';', start);
  size_t amp = text.find('&', start);
  if (semicolon != std::string_view::npos && (amp == std::string_view::npos || semicolon < amp)) start = semicolon + 1;
  return start;
}

}  // namespace

std::string shortenForLog(std::string_view text, size_t limit) {
  constexpr std::string_view kEllipsis = "…";
  if (text.size() <= limit) return std::string(text);
  size_t room = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
  size_t head = headLength(text, room / 2);
  size_t tail = tailStart(text, room - head);
  return std::string(text.substr(0, head)) + std::string(kEllipsis) + std::string(text.substr(tail));
}

std::string reportDateText(const std::tm& local) {
  char text[64];  // room for any int the fields may hold, not only valid dates
  // tm counts months from 0 and years from 1900: tm_mon 2 and tm_year 125 print as "03.2025".
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string buildReportPage(std::string_view operationType, const std::vector<std::string>& items,
                            std::string_view completedAt, const std::vector<SkippedItem>& skipped, int64_t verified) {
  std::vector<const SkippedItem*> mismatched, leftOut;
  // The two lists hold pointers into `skipped`, which keeps its order within each list and must
  // not change while the page is built.
  for (const auto& item : skipped) (item.reason.kind() == ErrorKind::Mismatch ? mismatched : leftOut).push_back(&item);
  std::string page = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>Отчет Ferrywise</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<div class=\"panel\">\n<h1>";
  page += kDownloadIcon;
  page += "Детализированный отчет Ferrywise</h1>\n<div class=\"cards\">";
  page += card(operationType, "Тип операции");
  // The number is the size of the whole selection, skipped items included. With 10 items and 1
  // skipped it still says 10, but the label then speaks of items selected, not moved.
  page += card(std::to_string(items.size()), skipped.empty() ? "Успешно перенесено" : "Выбрано элементов");
  page += card(completedAt, "Дата завершения");
  page += card(std::to_string(verified), "Проверено");
  page += card(std::to_string(mismatched.size()), "Не совпало");
  page += card(std::to_string(leftOut.size()), "Пропущено");
  page += "</div>\n<h2>📋 Реестр скопированных данных:</h2>\n<div class=\"list\">\n";
  for (const auto& item : items) {
    Row row = rowFor(item);
    page += "<div class=\"row\"><span class=\"icon\">";
    page += row.icon;
    page += "</span><span>" + escapeHtml(row.label) + "</span></div>\n";
  }
  page += "</div>\n";
  auto listOf = [&page](std::string_view title, const std::vector<const SkippedItem*>& list) {
    // An empty list gets no heading, so a run with nothing skipped ends after the main list.
    if (list.empty()) return;
    page += "<h2>⚠️ " + std::string(title) + ":</h2>\n<div class=\"list\">\n";
    for (const SkippedItem* item : list) {
      page += "<div class=\"row\"><span class=\"icon\">⚠️</span><span>" + escapeHtml(item->name) + " — " +
              escapeHtml(item->reason.message()) + "</span></div>\n";
    }
    page += "</div>\n";
  };
  listOf("Не совпало", mismatched);
  listOf("Пропущено", leftOut);
  page += "</div>\n</body>\n</html>\n";
  return page;
}

std::string checkCountsText(int64_t verified, const std::vector<SkippedItem>& skipped) {
  size_t mismatched = 0;
  // The comparison adds 1 or 0. Three skipped items with one Mismatch give 1 not matched and 3 - 1
  // = 2 left out.
  for (const auto& item : skipped) mismatched += item.reason.kind() == ErrorKind::Mismatch;
  return formatText("Проверено: %d, не совпало: %d, пропущено: %d",
                    {std::to_string(verified), std::to_string(mismatched), std::to_string(skipped.size() - mismatched)});
}

// The order of escaping mirrors how the browser reads it back: it decodes the attribute first,
// then runs the script. So the path is quoted for the script first and the whole handler escaped
// for HTML after. C:\It's becomes 'C:\\It\'s', and then each single quote turns into &#39;.
std::string reportLogLine(std::string_view reportPath) {
  // The page's bridge calls the backend; the handler cancels the navigation to "#" either way.
  std::string handler = "if (window.ferrywise && window.ferrywise.call) { window.ferrywise.call('OpenReport', " +
                        scriptString(reportPath) + ").catch(function () {}); } return false;";
  return "Отчет сформирован во временной папке: <br/><a href=\"#\" onclick=\"" + escapeHtml(handler) +
         "\" style=\"color: #38bdf8; text-decoration: none; font-weight: bold; background: #1e293b; "
         "padding: 4px 10px; border-radius: 4px; display: inline-block; margin-top: 2px;\">📄 Открыть отчет</a>";
}

}  // namespace ferrywise::app
