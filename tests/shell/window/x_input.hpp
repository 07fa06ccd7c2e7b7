#pragma once
// A hand on the test display: pointer and keys through the XTest extension, as the X server
// would get them from real devices. Include after the other headers: Xlib's macros clash.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace ravlo::testing {

inline void move_pointer(Display* display, int x, int y, std::chrono::milliseconds pause) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(pause);
}

/// Presses the first button at `from`, moves in small steps to `to` and lets go there.
inline void drag_pointer(Display* display, int from_x, int from_y, int to_x, int to_y) {
  using namespace std::chrono_literals;
  move_pointer(display, from_x, from_y, 200ms);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(100ms);
  constexpr int steps = 40;
  for (int i = 1; i <= steps; ++i)
    move_pointer(display, from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps, 25ms);
  // A hand never holds quite still over the target.
  for (int i = 0; i < 8; ++i) move_pointer(display, to_x + i % 2, to_y, 60ms);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

/// Presses and releases the key of `keysym`, with Shift when the keysym sits on the shifted level.
inline void press_key(Display* display, KeySym keysym) {
  using namespace std::chrono_literals;
  KeyCode code = XKeysymToKeycode(display, keysym);
  bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(40ms);
}

/// Types printable ASCII text key by key.
inline void type_text(Display* display, std::string_view text) {
  for (char c : text) {
    // Latin-1 keysyms equal their character codes.
    press_key(display, static_cast<KeySym>(static_cast<unsigned char>(c)));
  }
}

}  // namespace ravlo::testing
