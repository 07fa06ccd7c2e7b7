// The dialog plug-in's dialogs in the real window under Xvfb with openbox, answered with real keys:
// a path typed into the open dialog, Escape in the save dialog, Enter in a confirm dialog. Each
// call gets its answer, and GTK has nothing to complain about on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "support/bin_dir.hpp"
#include "support/scoped_env.hpp"
#include "shell/window/x_session.hpp"

// Last: its macros (None, Bool...) would break the headers above.
#include <X11/Xatom.h>

#include "shell/window/x_input.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ravlo::testing::bin_dir;
using ravlo::testing::Child;
using ravlo::testing::press_key;
using ravlo::testing::ScopedEnv;
using ravlo::testing::StderrDrain;
using ravlo::testing::type_text;
using ravlo::testing::XSession;
namespace fs = std::filesystem;

unsigned long active_window(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long window = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) window = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return window;
}

TEST(DialogsAnsweredWithKeys, AnswerTheirCallsAndLeaveNoGtkWarnings) {
  fs::path dir = fs::temp_directory_path() / ("ravlo-dialog-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path picture = dir / "pick.png";
  std::ofstream(picture) << "not decoded: the dialog only names it";

  auto session = XSession::start();
  ASSERT_TRUE(session) << session.error();
  Display* display = XOpenDisplay((*session)->display_name().c_str());
  ASSERT_NE(display, nullptr);
  std::optional<Child> child;
  {
    // The file chooser keeps its settings; a test session has nowhere to store them.
    ScopedEnv settings("GSETTINGS_BACKEND", "memory");
    auto started = Child::start(bin_dir() / "ravlo-dialog-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
    ASSERT_TRUE(started) << started.error();
    child.emplace(std::move(*started));
  }
  StderrDrain err_drain(*child);

  // Keys go to the focused window: wait until the window manager has made the dialog active.
  auto wait_for = [&](const char* title) {
    std::optional<unsigned long> window;
    bool active = (*session)->wait_until(
        [&] {
          window = (*session)->find_window(title);
          return window.has_value() && active_window(display) == *window;
        },
        60s);
    std::this_thread::sleep_for(300ms);  // GTK takes the focus event
    return active;
  };
  ASSERT_TRUE(wait_for("Ravlo test open")) << "no open dialog";
  type_text(display, picture.string());
  std::this_thread::sleep_for(1s);
  press_key(display, XK_Return);
  ASSERT_TRUE(wait_for("Ravlo test save")) << "no save dialog";
  press_key(display, XK_Escape);
  ASSERT_TRUE(wait_for("Ravlo test confirm")) << "no confirm dialog";
  press_key(display, XK_Return);

  auto line = child->line_starting("DIALOG-REPORT ", 30s);
  ASSERT_TRUE(line.has_value()) << "the page sent no report";
  auto report = json::parse(line->substr(14));
  EXPECT_EQ(report.at("open"), json({{"ok", picture.string()}}));
  EXPECT_EQ(report.at("save"), json({{"ok", nullptr}}));
  EXPECT_EQ(report.at("confirm"), json({{"ok", true}}));

  auto main_window = (*session)->find_window("Ravlo");
  ASSERT_TRUE(main_window.has_value());
  (*session)->close(*main_window);
  EXPECT_EQ(child->wait_exit(20s), 0);
  std::istringstream err(err_drain.text());
  for (std::string text; std::getline(err, text);) EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Gtk-")));
  XCloseDisplay(display);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
