#pragma once
// A child program the tests start (a probe, the application), with its output read as it comes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/process.hpp"
#include "shell/result.hpp"

namespace ravlo::testing {

/// A child process with its output read line by line; killed on destruction if still running.
class Child {
 public:
  static Result<Child> start(const std::filesystem::path& program, os::Stdio out, os::Stdio err);
  Child(Child&& other) noexcept
      : m_process(std::move(other.m_process)), m_buffer(std::move(other.m_buffer)), m_exited(other.m_exited) {
    other.m_exited = true;  // the moved-from shell owns no child any more
  }
  Child& operator=(Child&&) = delete;
  ~Child();

  /// The next stdout line that starts with `prefix`, waiting at most `timeout`.
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds timeout);
  /// Everything the child wrote on stderr until it closed it.
  std::string read_all_stderr();
  /// The exit code, or nothing when the child has not ended in time (or ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  pid_t pid() const { return m_process.pid(); }
  /// Kills and reaps the child if it is still running.
  void stop();

 private:
  Child() = default;
  os::Process m_process;
  std::string m_buffer;
  bool m_exited = false;
};

/// Reads a child's stderr on a thread of its own, so a chatty child never blocks on a full pipe.
/// If the text was never taken (an assertion left early), the destructor stops the child first.
class StderrDrain {
 public:
  explicit StderrDrain(Child& child) : m_child(child), m_thread([this] { m_text = m_child.read_all_stderr(); }) {}
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;
  ~StderrDrain() {
    if (!m_thread.joinable()) return;
    m_child.stop();
    m_thread.join();
  }
  /// Everything the child wrote, once it has closed stderr (waits for that).
  const std::string& text() {
    if (m_thread.joinable()) m_thread.join();
    return m_text;
  }

 private:
  Child& m_child;
  std::string m_text;
  std::thread m_thread;
};

/// The first process whose parent is `parent` and whose name is `name` (as /proc shows it, cut to
/// 15 characters).
std::optional<pid_t> child_named(pid_t parent, const std::string& name);

}  // namespace ravlo::testing
