/*
 * Starts a child program with its stdin on null, then reads its output and collects its exit
 * status. Stdout passes through m_buffer, which keeps unread text between calls, while stderr is
 * read in one blocking run to its end. wait_exit and stop both reap the child and share m_exited,
 * so a pid is never signalled after it was reaped.
 */
#include "support/child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "support/files.hpp"

namespace ravlo::testing {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

std::optional<pid_t> child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_file(entry.path() / "stat");
    auto open = text.find('(');
    // The name may itself hold parentheses, so the last one ends it: in "12 (a) b) S 7" the name
    // is "a) b" and parsing resumes at "S 7".
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && text.substr(open + 1, close - open - 1) == name) return std::stoi(pid);
  }
  return std::nullopt;
}

Result<Child> Child::start(const std::filesystem::path& program, os::Stdio out, os::Stdio err) {
  Child child;
  child.m_process = TRY(os::spawn_process(program, {}, os::SpawnOptions{os::Stdio::Null, out, err}));
  return child;
}

Child::~Child() {
  stop();
}

void Child::stop() {
  // Once reaped, the pid may belong to another process, so it must not be killed.
  if (m_exited || m_process.pid() <= 0) return;
  ::kill(m_process.pid(), SIGKILL);
  waitpid(m_process.pid(), nullptr, 0);
  m_exited = true;
}

std::optional<std::string> Child::line_starting(std::string_view prefix, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::size_t start = 0;
    for (auto end = m_buffer.find('\n', start); end != std::string::npos; end = m_buffer.find('\n', start)) {
      std::string line = m_buffer.substr(start, end - start);
      start = end + 1;
      if (line.starts_with(prefix)) {
        m_buffer.erase(0, start);
        return line;
      }
    }
    // Lines that did not match are dropped for good; an unfinished one stays: "ab\ncd" leaves
    // "cd".
    m_buffer.erase(0, start);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !m_process.stdout_pipe()) return std::nullopt;
    pollfd fd{m_process.stdout_pipe().get(), POLLIN, 0};
    // A timeout or an interrupting signal goes back to the deadline check.
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    auto n = ::read(fd.fd, chunk, sizeof chunk);
    // At end of stream, a last line without a newline is not returned.
    if (n <= 0) {
      m_process.stdout_pipe().reset();
      return std::nullopt;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Child::read_all_stderr() {
  std::string text;
  if (!m_process.stderr_pipe()) return text;
  char chunk[4096];
  for (;;) {
    auto n = ::read(m_process.stderr_pipe().get(), chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Gives 0 while the child runs, hence the 20 ms polling.
    pid_t done = waitpid(m_process.pid(), &status, WNOHANG);
    if (done == m_process.pid()) {
      m_exited = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (done < 0 || Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace ravlo::testing
