#pragma once
// Child processes: spawned with an argument vector through posix_spawn, never a shell.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace ravlo::os {

/// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset();

 private:
  int m_fd = -1;
};

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

/// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // present for a normal exit
  std::optional<int> signal;  // present when a signal ended it
  bool core_dumped = false;

  bool success() const { return code && *code == 0; }
  /// "exit status: <code>" or "signal: <n> (<NAME>)" with " (core dumped)" when a core was written.
  std::string text() const;
  static ExitStatus from_wait_status(int status);
};

/// A running child. Movable, not copyable; dropping it neither kills nor waits.
class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;

  pid_t pid() const { return m_pid; }
  Fd& stdin_pipe() { return m_stdin; }    // write end, when piped
  Fd& stdout_pipe() { return m_stdout; }  // read end, when piped
  Fd& stderr_pipe() { return m_stderr; }  // read end, when piped

  /// Blocks until the child ends (once).
  Result<ExitStatus> wait();
  /// Sends SIGKILL.
  Result<void> kill();

 private:
  friend Result<Process> spawn_process(const std::filesystem::path&, const std::vector<std::string>&,
                                       const SpawnOptions&);
  pid_t m_pid = -1;
  Fd m_stdin, m_stdout, m_stderr;
};

/// Starts `program` with `args` (argv[0] is the program path). Pipes are close-on-exec in the parent.
Result<Process> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const SpawnOptions& options);

/// Runs `program` with stdin inherited and stdout/stderr discarded, and waits for it.
Result<ExitStatus> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

/// Name of a signal number as "SIGKILL", or "unknown" for numbers without one.
std::string signal_name(int signal);

}  // namespace ravlo::os
