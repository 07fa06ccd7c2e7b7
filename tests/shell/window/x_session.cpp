/*
 * Brings up a virtual X server and a window manager for a test process, then inspects and drives
 * windows through one Xlib connection. Starting works in order: server, connection, environment,
 * window manager, then a wait until the manager has published its root properties; teardown closes
 * the connection before stopping the two processes. Window facts are read from properties through
 * a small chain of helpers, while close and maximize requests go to the root window as client
 * messages. Those requests are answered asynchronously, so a caller polls for the outcome instead
 * of expecting it on return.
 */
#include "shell/window/x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace ravlo::testing {

namespace {

// Windows come and go while a test scans them: one may vanish between listing and reading its
// properties. Xlib's default handler would end the test process for that.
int ignore_vanished_windows(Display*, XErrorEvent* event) {
  // Xlib ignores the handler's return value, so the failing call reports the problem through its
  // own result, such as a null image or a zero status. Other errors are printed, and the test
  // carries on after them too.
  if (event->error_code == BadWindow || event->error_code == BadMatch) return 0;
  std::fprintf(stderr, "x session: X error %d\n", static_cast<int>(event->error_code));
  return 0;
}

using Clock = std::chrono::steady_clock;

// Returns the raw bytes of a property, with its format (8, 16 or 32 bits) and item count in the
// out parameters. A missing property or a failed request gives empty bytes and a count of zero.
std::vector<unsigned char> read_property(Display* display, Window window, const char* name, Atom type, int& format_out,
                                         unsigned long& count_out) {
  Atom property = XInternAtom(display, name, False);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> bytes;
  format_out = 0;
  count_out = 0;
  // The length limit counts 32-bit units, so 1 << 20 allows 4 MiB of property data.
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &format, &count, &after,
                         &data) != Success) {
    return bytes;
  }
  if (data != nullptr) {
    // Xlib hands out format 32 items as C longs, not as 4-byte integers. With 8-byte longs, four
    // values take 32 bytes, and a unit of 4 would copy only half of them.
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(data, data + count * unit);
    XFree(data);
  }
  format_out = format;
  count_out = count;
  return bytes;
}

std::vector<long> read_longs(Display* display, Window window, const char* name, Atom type) {
  int format = 0;
  unsigned long count = 0;
  auto bytes = read_property(display, window, name, type, format, count);
  std::vector<long> values(count);
  // The format check keeps the copy within the bytes that were read: a property of 8 or 16 bit
  // items has fewer than a long per item, and its values stay zero.
  if (format == 32 && count > 0) std::memcpy(values.data(), bytes.data(), count * sizeof(long));
  return values;
}

std::vector<std::string> read_atom_names(Display* display, Window window, const char* name) {
  std::vector<std::string> names;
  for (long atom : read_longs(display, window, name, XA_ATOM)) {
    char* text = XGetAtomName(display, static_cast<Atom>(atom));
    if (text != nullptr) {
      names.emplace_back(text);
      XFree(text);
    }
  }
  return names;
}

// Only the UTF-8 title property is consulted, so a window that sets just the older WM_NAME reads
// as an empty title.
std::string read_title(Display* display, Window window) {
  int format = 0;
  unsigned long count = 0;
  auto bytes =
      read_property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), format, count);
  return std::string(bytes.begin(), bytes.end());
}

void send_root_message(Display* display, Window window, const char* type, long a0, long a1, long a2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = a0;
  event.xclient.data.l[1] = a1;
  event.xclient.data.l[2] = a2;
  event.xclient.data.l[3] = 1;
  // The window manager holds the redirect selection on the root window, so these masks route the
  // event to it, although the event names the client window as its subject.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

Result<os::Process> spawn(const std::string& program, std::vector<std::string> args) {
  return os::spawn_process(program, args, os::SpawnOptions{os::Stdio::Null, os::Stdio::Null, os::Stdio::Null});
}

// Asks the process to end, gives it about two seconds (100 checks, 20 ms apart), then kills it.
// The optional is emptied on each path, so a second call does nothing.
void stop(std::optional<os::Process>& process) {
  if (!process) return;
  // os::Process neither kills nor reaps on its own; the session does both.
  ::kill(process->pid(), SIGTERM);
  for (int i = 0; i < 100; ++i) {
    // Zero means still running. The child's pid means it has just been reaped, and -1 that there
    // is no such child left to wait for; both end the wait.
    if (waitpid(process->pid(), nullptr, WNOHANG) != 0) {
      process.reset();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(process->pid(), SIGKILL);
  // A blocking wait is fine here because SIGKILL can't be caught, and it keeps the child from
  // lingering as a zombie.
  waitpid(process->pid(), nullptr, 0);
  process.reset();
}

}  // namespace

// Looks for an exact match in the list passed in and uses no member, so the caller picks the list,
// as in facts.has(facts.state, "_NET_WM_STATE_MAXIMIZED_VERT").
bool WindowFacts::has(const std::vector<std::string>& names, const std::string& name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Result<std::unique_ptr<XSession>> XSession::start(int width, int height) {
  std::unique_ptr<XSession> session(new XSession);
  // The pid spreads the first number tried over 90 to 139, so test processes running side by side
  // seldom compete for one display. Pid 1234, for example, starts at 124.
  for (int number = 90 + static_cast<int>(getpid() % 50); number < 400; ++number) {
    if (std::filesystem::exists(fmt::format("/tmp/.X{}-lock", number))) continue;
    if (std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", number))) continue;
    auto name = fmt::format(":{}", number);
    auto screen = fmt::format("{}x{}x24", width, height);
    auto xvfb = spawn("/usr/bin/Xvfb", {name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    if (!xvfb) return make_error(xvfb.error());
    session->m_xvfb = std::move(*xvfb);
    // The server needs a moment before it accepts connections, so opening is retried every 50 ms.
    // Each display number gets its own ten seconds.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (waitpid(session->m_xvfb->pid(), nullptr, WNOHANG) != 0) break;  // lost the race for this number
      session->m_display = XOpenDisplay(name.c_str());
      if (session->m_display != nullptr) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (session->m_display == nullptr) {
      stop(session->m_xvfb);
      continue;
    }
    session->m_display_name = name;
    break;
  }
  if (session->m_display == nullptr) return make_error("could not start Xvfb on any display");
  // The handler applies to the whole process, not just to this connection.
  XSetErrorHandler(ignore_vanished_windows);
  // The window manager gets no display argument and finds the server through this variable, so it
  // has to be set before the spawn below. Dropping the Wayland variable keeps toolkits that prefer
  // Wayland off the desktop session of whoever runs the tests.
  setenv("DISPLAY", session->m_display_name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");

  auto openbox = spawn("/usr/bin/openbox", {});
  if (!openbox) return make_error(openbox.error());
  session->m_openbox = std::move(*openbox);
  Display* display = session->m_display;
  // A running process isn't yet a working window manager. Both properties must be there first,
  // since work_area() reads the second one. If they don't appear, returning the error destroys the
  // session, which stops both processes.
  bool managed = session->wait_until(
      [display] {
        return !read_longs(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty() &&
               !read_longs(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL).empty();
      },
      std::chrono::seconds(10));
  if (!managed) return make_error("openbox did not take over the display");
  return session;
}

XSession::~XSession() {
  // The connection must go first: Xlib ends the whole process when it finds its server gone.
  if (m_display != nullptr) XCloseDisplay(m_display);
  stop(m_openbox);
  stop(m_xvfb);
}

Rect XSession::work_area() const {
  auto values = read_longs(m_display, DefaultRootWindow(m_display), "_NET_WORKAREA", XA_CARDINAL);
  // The property holds four numbers per desktop, and the first four describe the first desktop.
  // With fewer, the result is an empty rectangle.
  if (values.size() < 4) return {};
  return Rect{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
              static_cast<int>(values[3])};
}

// Goes through the window manager's client list and returns the first viewable window whose title
// matches exactly. Minimized windows are unmapped and so are passed over.
std::optional<unsigned long> XSession::find_window(const std::string& title) const {
  auto clients = read_longs(m_display, DefaultRootWindow(m_display), "_NET_CLIENT_LIST", XA_WINDOW);
  for (long client : clients) {
    auto window = static_cast<Window>(client);
    XWindowAttributes attributes{};
    // A zero status means the window vanished after the list was read.
    if (XGetWindowAttributes(m_display, window, &attributes) == 0) continue;
    if (attributes.map_state != IsViewable) continue;
    if (read_title(m_display, window) == title) return window;
  }
  return std::nullopt;
}

WindowFacts XSession::facts(unsigned long id) const {
  auto window = static_cast<Window>(id);
  WindowFacts facts;
  XSync(m_display, False);
  facts.title = read_title(m_display, window);
  facts.state = read_atom_names(m_display, window, "_NET_WM_STATE");
  facts.allowed_actions = read_atom_names(m_display, window, "_NET_WM_ALLOWED_ACTIONS");
  XWindowAttributes attributes{};
  XGetWindowAttributes(m_display, window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  // A managed window usually sits inside a frame window, which makes its own x and y relative to
  // that frame. Translating its origin gives root coordinates.
  XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
  facts.client = Rect{x, y, attributes.width, attributes.height};
  auto extents = read_longs(m_display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
  if (extents.size() == 4) {
    // A client at (100, 120) of 800x600 with extents 1, 1, 20, 5 gives a frame at (99, 100) of
    // 802x625.
    facts.frame = Rect{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
                       attributes.width + static_cast<int>(extents[0] + extents[1]),
                       attributes.height + static_cast<int>(extents[2] + extents[3])};
  } else {
    facts.frame = facts.client;
  }
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(m_display, window, &hints, &supplied) != 0) {
    // A size hint means something only when its flag is set; otherwise the optional stays empty,
    // which tells "no limit given" from a limit of zero.
    if (hints.flags & PMinSize) facts.min_size = std::pair{hints.min_width, hints.min_height};
    if (hints.flags & PMaxSize) facts.max_size = std::pair{hints.max_width, hints.max_height};
  }
  return facts;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. The call can overrun the timeout by that sleep and the time the
// condition takes.
bool XSession::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void XSession::close(unsigned long window) const {
  // The 2 marks the request as a direct user action, as a pager would send it.
  send_root_message(m_display, static_cast<Window>(window), "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);
}

void XSession::set_maximized(unsigned long window, bool maximized) const {
  long vert = static_cast<long>(XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  long horz = static_cast<long>(XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  // One message carries both atoms, so the two directions change together; 1 adds the states and 0
  // removes them.
  send_root_message(m_display, static_cast<Window>(window), "_NET_WM_STATE", maximized ? 1 : 0, vert, horz);
}

void XSession::drag(int from_x, int from_y, int to_x, int to_y) const {
  auto move = [&](int x, int y, std::chrono::milliseconds pause) {
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    // Xlib buffers requests, so without the flush the pause would pass before the server saw the
    // motion.
    XFlush(m_display);
    std::this_thread::sleep_for(pause);
  };
  move(from_x, from_y, std::chrono::milliseconds(200));
  XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
  XFlush(m_display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  constexpr int steps = 20;
  // Multiplying before dividing makes the last step land exactly on the target. From 100 to 150
  // the first step gives 100 + 50 / 20 = 102, and step 20 gives 150.
  for (int i = 1; i <= steps; ++i)
    move(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps, std::chrono::milliseconds(30));
  XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
  XFlush(m_display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::vector<std::uint32_t> XSession::pixels(const Rect& area) const {
  std::vector<std::uint32_t> out;
  XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  // An area reaching beyond the screen makes the server refuse the request, and the caller gets an
  // empty vector.
  if (image == nullptr) return out;
  out.reserve(static_cast<std::size_t>(area.width) * area.height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      // The shifts rely on 8-bit channels with red on top, which suits the 24-bit screen requested
      // in start(). Masking drops any padding byte above red.
      out.push_back(static_cast<std::uint32_t>((((pixel & image->red_mask) >> 16) << 16) |
                                               (((pixel & image->green_mask) >> 8) << 8) | (pixel & image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return out;
}

Result<void> XSession::screenshot(const std::filesystem::path& path) const {
  Window root = DefaultRootWindow(m_display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(m_display, root, &attributes);
  XImage* image = XGetImage(m_display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return make_error("XGetImage failed");
  std::vector<unsigned char> rgb(static_cast<std::size_t>(image->width) * image->height * 3);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      // Rows are packed without padding, three bytes per pixel: at width 1920, pixel (5, 2) starts
      // at (2 * 1920 + 5) * 3 = 11535.
      auto* out = &rgb[(static_cast<std::size_t>(y) * image->width + x) * 3];
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
    }
  }
  int width = image->width, height = image->height;
  XDestroyImage(image);

  std::filesystem::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return make_error(fmt::format("cannot write {}", path.string()));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callback installed, libpng reports a failure in the write calls below by jumping
  // back here, so this one branch does the cleanup for all of them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return make_error("libpng failed");
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, &rgb[static_cast<std::size_t>(y) * width * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return {};
}

}  // namespace ravlo::testing
