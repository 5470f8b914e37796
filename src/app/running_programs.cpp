/*
 * Lowers the whole tasklist output once, searches it for each watched image name, and joins the
 * names found into one warning for the log.
 */
#include "app/running_programs.h"

#include "platform/unicode_case.h"

namespace ferrywise::app {
namespace {

constexpr const char* kWatched[] = {"chrome.exe",   "msedge.exe",  "opera.exe",   "telegram.exe",
                                    "whatsapp.exe", "yandex.exe",  "discord.exe", "viber.exe"};

}  // namespace

std::vector<std::string> findRunningPrograms(std::string_view tasklistOutput) {
  std::string lower = platform::toLowerText(tasklistOutput);
  std::vector<std::string> running;
  for (const char* name : kWatched) {
    // The quotes tie the match to a whole field: "chrome.exe" is not found inside "mychrome.exe".
    std::string quoted = "\"";
    quoted.append(name).append("\"");
    if (lower.find(quoted) != std::string::npos) running.emplace_back(name);
  }
  return running;
}

std::string runningProgramsWarning(const std::vector<std::string>& running) {
  if (running.empty()) return {};
  std::string names;
  // The separator precedes every name but the first, giving "chrome.exe, viber.exe".
  for (const auto& name : running) names += (names.empty() ? "" : ", ") + name;
  return "ВНИМАНИЕ: Обнаружены запущенные программы (" + names +
         "). Их файлы могут быть заблокированы для копирования.";
}

}  // namespace ferrywise::app
