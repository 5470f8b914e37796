// The one-page HTML report of what an operation moved, and the log line that links to it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::app {

inline constexpr const char* kReportFileName = "Ferrywise_Report.html";

// `text` safe as HTML text and as a quoted attribute value: & < > " ' escaped.
std::string escapeHtml(std::string_view text);
// `text` cut to at most `limit` bytes for a log line: its beginning and its end, joined by "…", split neither
// inside a UTF-8 character nor inside an HTML entity that escapeHtml wrote. Shorter text is kept as it is.
std::string shortenForLog(std::string_view text, size_t limit);
// "dd.mm.yyyy hh:mm:ss", 24-hour clock.
std::string reportDateText(const std::tm& local);
// The whole page, UTF-8. It counts the files checked after writing ("проверено"), those whose content did
// not match (the items of `skipped` of kind Mismatch: "не совпало") and the other items left out
// ("пропущено"), and lists the files behind the last two with their reasons; with any of those, no count is
// called a success.
std::string buildReportPage(std::string_view operationType, const std::vector<std::string>& items,
                            std::string_view completedAt, const std::vector<SkippedItem>& skipped = {},
                            int64_t verified = 0);
// The three counts of the report as the completion line gives them: "Проверено: 41, не совпало: 1, пропущено: 2".
std::string checkCountsText(int64_t verified, const std::vector<SkippedItem>& skipped);

// The "log" line: a message, a line break and a link whose click handler asks the backend to open the report.
std::string reportLogLine(std::string_view reportPath);

}  // namespace ferrywise::app
