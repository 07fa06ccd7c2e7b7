#include "shell/window/handles.hpp"

#include <atomic>

namespace ravlo::shell::window {

namespace {

// Touched on the main thread only, so it needs no lock.
std::optional<OpenWindow>& current() {
  static std::optional<OpenWindow> window;
  return window;
}

std::atomic<bool> s_open = false;

}  // namespace

bool window_is_open() {
  return s_open;
}

const OpenWindow* open_window() {
  auto& window = current();
  return window ? &*window : nullptr;
}

void set_open_window(std::optional<OpenWindow> window) {
  s_open = window.has_value();
  current() = std::move(window);
}

}  // namespace ravlo::shell::window
