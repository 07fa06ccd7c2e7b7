/*
 * Starts child processes with posix_spawn and turns the way they end into values. spawn_process
 * collects the descriptor changes for the child, keeps the parent's pipe ends in the returned
 * Process and lets the child's ends close on return. Process::wait then blocks for the child, and
 * ExitStatus decodes the raw status. Failures come back as error text in a Result.
 */
#include "shell/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "shell/os.hpp"

extern char** environ;

namespace ravlo::os {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without the self check, reset() would close the descriptor before release() could hand it
  // over.
  if (this != &other) {
    reset();
    m_fd = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::string signal_name(int signal) {
  // sigabbrev_np gives the name without its prefix, so 9 yields KILL and becomes SIGKILL.
  const char* abbrev = sigabbrev_np(signal);
  if (abbrev == nullptr) return "unknown";
  return fmt::format("SIG{}", abbrev);
}

ExitStatus ExitStatus::from_wait_status(int status) {
  // Fills code or signal, not both; a status that is neither leaves both empty, which text()
  // reports as unknown.
  ExitStatus result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

std::string ExitStatus::text() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) {
    return fmt::format("signal: {} ({}){}", *signal, signal_name(*signal), core_dumped ? " (core dumped)" : "");
  }
  return "exit status: unknown";
}

namespace {

struct PipePair {
  Fd read, write;
};

Result<PipePair> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; a leaked write
  // end would hold back the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(error_text(errno));
  return PipePair{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn file actions, released on every path.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&m_actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
};

}  // namespace

Result<Process> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const SpawnOptions& options) {
  FileActions actions;
  Process process;
  // Child ends of pipes stay open here until the spawn is done.
  Fd child_in, child_out, child_err;

  auto plan = [&](Stdio mode, int target, bool child_reads, Fd& parent_end, Fd& child_end) -> Result<void> {
    switch (mode) {
      case Stdio::Inherit:
        return {};
      case Stdio::Null: {
        int r = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
        if (r != 0) return make_error(error_text(r));
        return {};
      }
      case Stdio::Pipe: {
        auto pair = TRY(make_pipe());
        parent_end = child_reads ? std::move(pair.write) : std::move(pair.read);
        child_end = child_reads ? std::move(pair.read) : std::move(pair.write);
        // The copy that dup2 makes in the child is not close-on-exec, so the standard stream
        // survives exec while the original pair closes.
        int r = posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
        if (r != 0) return make_error(error_text(r));
        return {};
      }
    }
    return {};
  };
  TRY_VOID(plan(options.in, STDIN_FILENO, true, process.m_stdin, child_in));
  TRY_VOID(plan(options.out, STDOUT_FILENO, false, process.m_stdout, child_out));
  TRY_VOID(plan(options.err, STDERR_FILENO, false, process.m_stderr, child_err));

  std::vector<std::string> argv_storage;
  argv_storage.reserve(args.size() + 1);
  argv_storage.push_back(program.string());
  for (const auto& arg : args) argv_storage.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  // Pointers are taken once argv_storage is complete, since growing it could move the strings; the
  // null entry added below ends the list.
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child starts with default signal dispositions, SIGPIPE included.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  // An empty mask keeps signals blocked in the calling thread from staying blocked in the child.
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int r = posix_spawn(&pid, program.c_str(), actions.get(), &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return make_error(error_text(r));
  process.m_pid = pid;
  return process;
}

Result<ExitStatus> Process::wait() {
  if (m_pid < 0) return make_error("no child process to wait for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(m_pid, &status, 0);
    if (r == m_pid) break;
    if (r < 0 && errno == EINTR) continue;
    return make_error(error_text(errno));
  }
  // The system may reuse a reaped pid, so it is forgotten here: later wait() or kill() calls get
  // an error instead of reaching another process.
  m_pid = -1;
  return ExitStatus::from_wait_status(status);
}

// Only sends the signal; m_pid stays set, so wait() is still needed to collect the child.
Result<void> Process::kill() {
  if (m_pid < 0) return make_error("no child process to kill");
  if (::kill(m_pid, SIGKILL) != 0) return make_error(error_text(errno));
  return {};
}

Result<ExitStatus> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto process = TRY(spawn_process(program, args, {Stdio::Inherit, Stdio::Null, Stdio::Null}));
  return process.wait();
}

}  // namespace ravlo::os
