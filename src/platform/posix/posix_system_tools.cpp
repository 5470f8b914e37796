/*
 * Lists processes as CSV by reading a proc directory tree, and opens documents by starting a
 * handler program. The lister answers bad arguments with an outcome of status 1, as a console tool
 * would, and returns an error value only when the directory cannot be opened. The opener resolves
 * the path, finds the handler and starts it, stopping at the first step that fails.
 */
#include "platform/posix/posix_system_tools.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/posix/posix_process.h"
#include "platform/unicode_case.h"

namespace ferrywise::platform::posix {
namespace {

bool isNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ProcessOutcome refused(std::string text) {
  ProcessOutcome outcome;
  outcome.exitStatus = 1;
  outcome.output = std::move(text);
  return outcome;
}

}  // namespace

// Doubling inner quotes keeps them from ending the field: a"b becomes "a""b".
std::string csvField(std::string_view text) {
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

Result<ProcessOutcome> PosixTaskList::run(const std::vector<std::string>& arguments) const {
  // Only these two arguments in this order are accepted, in either case, so "/fo csv" passes too.
  if (arguments.size() != 2 || !equalFold(arguments[0], "/FO") || !equalFold(arguments[1], "CSV")) {
    return refused("ERROR: Invalid argument/option.\r\nType \"TASKLIST /?\" for usage.\r\n");
  }
  DIR* dir = opendir(procRoot_.c_str());
  if (!dir) return Error("не удается получить список процессов: " + describeErrno(errno), kindOfErrno(errno), errno);
  std::vector<std::pair<long, std::string>> processes;
  while (dirent* entry = readdir(dir)) {
    // Process directories are named by their pid; other entries are skipped, which also keeps
    // non-digits away from stol below.
    if (!isNumber(entry->d_name)) continue;
    std::ifstream comm(procRoot_ + "/" + entry->d_name + "/comm");
    std::string name;
    // A process that ended between the listing and this read is simply left out.
    if (!std::getline(comm, name) || name.empty()) continue;
    processes.emplace_back(std::stol(entry->d_name), std::move(name));
  }
  closedir(dir);
  // The pid is held as a number, so 9 sorts before 10.
  std::sort(processes.begin(), processes.end());

  ProcessOutcome outcome;
  outcome.exitStatus = 0;
  outcome.output = "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n";
  for (const auto& [pid, name] : processes) {
    // Session and memory columns are constants that fill out the header's five columns; only name
    // and pid are read from the system.
    outcome.output += csvField(name + ".exe") + "," + csvField(std::to_string(pid)) + ",\"Console\",\"1\",\"0 K\"\r\n";
  }
  return outcome;
}

Status XdgDocumentOpener::open(const std::string& path) const {
  auto host = files_->resolve(path);
  if (!host) return Error::wrap("не удается открыть %s: %w", {path}, host.error());
  auto program = findProgramOnPath(program_);
  if (!program) return Error("не найдена программа для открытия файлов (" + program_ + ")", ErrorKind::NotFound);
  auto child = launcher_->start(*program, {*host});
  if (!child) return Error::wrap("не удается открыть %s: %w", {path}, child.error());
  return std::nullopt;  // the child is reaped once it ends; nobody waits for the viewer
}

}  // namespace ferrywise::platform::posix
