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
#include "support/child.hpp"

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
