/*
 * Starts child programs and sees them to their end. Both launcher calls share one spawn helper,
 * which builds the argument list, redirects the standard streams and resets the signals. After
 * that, run drains a pipe to its end and waits, while start hands the process id to a child object
 * that can poll it, stop it or let it go. A process can be reaped once only, so the child object
 * keeps a flag for it and sends no signal once the flag is set.
 */
#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/posix/posix_file_system.h"

extern char** environ;

namespace ferrywise::platform::posix {
namespace {

// Owns what posix_spawn needs and releases it on every way out.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// `outputFd` receives the child's standard output and error; -1 sends them to /dev/null.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments, int outputFd) {
  // An empty name has no slash and would go to the PATH search; it is reported as not found
  // instead.
  if (program.empty()) return hostError(program, ENOENT);
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into `texts`, so that vector must be complete before this loop and must
  // outlive the spawn call.
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  SpawnPlan plan;
  posix_spawn_file_actions_addopen(&plan.actions_, 0, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&plan.actions_, outputFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&plan.actions_, 1, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order they were added, so descriptor 1 has to be set before it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&plan.actions_, 1, 2);

  // The program blocks its stop signals in every thread and ignores SIGPIPE; a child would inherit both
  // and could then be neither stopped nor told that its reader went away.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&plan.attributes_, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&plan.attributes_, &defaults);
  posix_spawnattr_setflags(&plan.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  bool searchPath = program.find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &plan.actions_, &plan.attributes_, argv.data(), environ)
                      : posix_spawn(&pid, program.c_str(), &plan.actions_, &plan.attributes_, argv.data(), environ);
  // The spawn calls return the error number rather than set errno, hence `rc` is what gets
  // reported.
  if (rc != 0) return hostError(program, rc);
  return pid;
}

// Blocks until the child ends and reaps it. Gives the exit code, or -1 when a signal ended the
// child or the wait itself failed.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, std::chrono::milliseconds grace) : pid_(pid), grace_(grace) {}

  ~PosixChild() override {
    if (finished()) return;
    pid_t pid = pid_;
    try {
      // The process id is captured by value because the detached thread outlives this object.
      std::thread([pid] { waitFor(pid); }).detach();
    } catch (...) {
      // No thread to spare: the child stays a zombie once it ends, which harms nothing but a table slot.
    }
  }

  bool finished() override {
    if (reaped_) return true;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child runs. A failure such as ECHILD counts as reaped too, since
    // nothing is left to wait for and the number may by then belong to another process.
    if (done == pid_ || (done < 0 && errno != EINTR)) reaped_ = true;
    return reaped_;
  }

  void terminate() override {
    if (finished()) return;
    kill(pid_, SIGTERM);
    // The child is polled every 10 ms, so a grace of 5 seconds allows roughly 500 checks before
    // SIGKILL. A child that ends early returns at the next check.
    auto deadline = std::chrono::steady_clock::now() + grace_;
    while (!finished()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitFor(pid_);
        reaped_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_;
  std::chrono::milliseconds grace_;
  bool reaped_ = false;
};

}  // namespace

Result<ProcessOutcome> PosixProcessLauncher::run(const std::string& program,
                                                 const std::vector<std::string>& arguments) const {
  int fds[2];
  // Close-on-exec, so that children started meanwhile by other threads do not hold the pipe open.
  if (pipe2(fds, O_CLOEXEC) != 0) return hostError(program, errno);
  // The parent's write end is closed straight after the spawn, whether or not it worked; while it
  // stayed open, the read loop would never see the end of the output.
  auto pid = spawn(program, arguments, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return pid.error();
  }
  ProcessOutcome outcome;
  char buffer[16384];
  // Output is drained before the wait: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both. A read error ends the loop as well and keeps what has arrived.
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  outcome.exitStatus = waitFor(*pid);
  return outcome;
}

Result<std::unique_ptr<ChildProcess>> PosixProcessLauncher::start(const std::string& program,
                                                                  const std::vector<std::string>& arguments) const {
  auto pid = spawn(program, arguments, -1);
  if (!pid) return pid.error();
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(*pid, terminateGrace_));
}

std::optional<std::string> findProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view dirs = path;
  while (!dirs.empty()) {
    size_t end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    // Empty elements are skipped, so "/usr/bin::/bin" tries /usr/bin and then /bin, and the
    // current folder is not searched for them.
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace ferrywise::platform::posix
