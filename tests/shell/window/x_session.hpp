#pragma once
// A private X display for window tests: Xvfb with openbox, plus what the tests ask of windows.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/process.hpp"
#include "shell/result.hpp"

typedef struct _XDisplay Display;

namespace ravlo::testing {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowFacts {
  std::string title;
  std::vector<std::string> state;            // _NET_WM_STATE atom names
  std::vector<std::string> allowed_actions;  // _NET_WM_ALLOWED_ACTIONS atom names
  Rect client;                               // in root coordinates
  Rect frame;                                // client plus the window manager's frame extents
  std::optional<std::pair<int, int>> min_size, max_size;
  bool has(const std::vector<std::string>& names, const std::string& name) const;
};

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

class XSession {
 public:
  /// Starts Xvfb (1920x1080 unless told) on a free display and openbox on it, and sets DISPLAY for
  /// children.
  static Result<std::unique_ptr<XSession>> start(int width = 1920, int height = 1080);
  ~XSession();

  const std::string& display_name() const { return m_display_name; }
  Rect work_area() const;
  /// Top-level client windows titled `title` that are viewable.
  std::optional<unsigned long> find_window(const std::string& title) const;
  WindowFacts facts(unsigned long window) const;
  /// Polls `done` until it holds or `timeout` passes; true when it held.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
  /// Asks the window manager to close the window, as its close button would.
  void close(unsigned long window) const;
  /// Asks the window manager to add or remove the maximized state.
  void set_maximized(unsigned long window, bool maximized) const;
  /// Drags with the first pointer button from one point of the screen to another, in small steps,
  /// as a hand would (XTest input).
  void drag(int from_x, int from_y, int to_x, int to_y) const;
  /// The screen's pixels inside `area`, row by row, each 0xRRGGBB.
  std::vector<std::uint32_t> pixels(const Rect& area) const;
  /// Writes the whole screen as a PNG file.
  Result<void> screenshot(const std::filesystem::path& path) const;

 private:
  XSession() = default;
  std::string m_display_name;
  Display* m_display = nullptr;
  std::optional<os::Process> m_xvfb, m_openbox;
};

}  // namespace ravlo::testing
