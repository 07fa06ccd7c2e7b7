// The window-bound groups ("window", "webview", "image", "dialog") called from the page in the
// real window under Xvfb with openbox; the dialogs it opens are found and closed as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/bin_dir.hpp"
#include "shell/window/x_session.hpp"

// Last: its macros (None, Bool...) would break the headers above.
#include <X11/Xlib.h>

namespace {

using ravlo::testing::bin_dir;

using namespace std::chrono_literals;
using nlohmann::json;
using ravlo::testing::Child;
using ravlo::testing::StderrDrain;
using ravlo::testing::XSession;

// Runs the probe program in its own X session and compares what its page reports with what the
// session measures from outside. The page opens three dialogs in turn and the test closes each
// one, which lets the page go on to its single report line. That order is fixed: the report is
// awaited only after the last dialog is closed. Most results are then checked from one table, and
// the monitor, theme and error-prefix checks follow one by one.
TEST(GroupsFromThePage, AdmittedAndRefusedCallsAndDialogsAnsweredFromTheirResponse) {
  auto session = XSession::start();
  ASSERT_TRUE(session) << session.error();
  setenv("RAVLO_PROBE_DRIVER", "groups", 1);
  // The file chooser keeps its settings; a test session has nowhere to store them.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // The child inherits the environment as it is at the start, so the variables are set before it
  // and removed right after. Removing them ahead of the assertion keeps a failed start from
  // leaving them set for later tests in this process.
  auto child = Child::start(bin_dir() / "ravlo-window-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
  unsetenv("RAVLO_PROBE_DRIVER");
  unsetenv("GSETTINGS_BACKEND");
  ASSERT_TRUE(child) << child.error();
  StderrDrain err_drain(*child);

  // Each dialog waits for its answer before the page opens the next one.
  for (const char* title : {"Ravlo probe save", "Ravlo probe message", "Ravlo probe ask"}) {
    // Filled by the polling lambda below, so the window that ended the wait is the one closed.
    // Closing without pressing a button is what leads to the answers expected further down: null
    // for save, "Ok" for message and false for ask.
    std::optional<unsigned long> dialog;
    ASSERT_TRUE((*session)->wait_until([&] { return (dialog = (*session)->find_window(title)).has_value(); }, 60s))
        << "no dialog titled " << title;
    (*session)->close(*dialog);
  }

  auto line = child->line_starting("PROBE-REPORT ", 60s);
  ASSERT_TRUE(line.has_value()) << "the page sent no report";
  // The prefix "PROBE-REPORT " is 13 characters long; the JSON starts right after it.
  auto report = json::parse(line->substr(13));
  SCOPED_TRACE(report.dump(1));
  ASSERT_FALSE(report.contains("error"));
  auto main_window = (*session)->find_window("Ravlo");
  ASSERT_TRUE(main_window.has_value());
  // Measured while the window is still open, since the page's sizes are compared with these: the
  // client area with innerSize and the web view's size, the frame with outerSize.
  auto facts = (*session)->facts(*main_window);
  auto work_area = (*session)->work_area();

  // Common ending of the refusals; each case puts the full command name in front of it.
  const char* refusal = "not allowed: it is not granted to this window and page";
  const auto& window = report.at("window");
  struct Expect {
    const json& group;
    const char* key;
    json value;
  } expected[] = {
      {window, "title", {{"ok", "Ravlo"}}},
      {window, "resizable", {{"ok", false}}},
      {window, "minimizable", {{"ok", true}}},
      {window, "scale", {{"ok", 1}}},
      {window, "windows", {{"ok", {"main"}}}},
      {window, "innerSize", {{"ok", {{"width", facts.client.width}, {"height", facts.client.height}}}}},
      {window, "outerSize", {{"ok", {{"width", facts.frame.width}, {"height", facts.frame.height}}}}},
      {window, "offScreen", {{"ok", nullptr}}},
      {window, "otherLabel", {{"err", "no window or web view is labelled `other`"}}},
      {window, "refused", {{"err", std::string("Command plugin:window|set_title ") + refusal}}},
      {report.at("webview"), "all", {{"ok", {{{"label", "main"}, {"windowLabel", "main"}}}}}},
      {report.at("webview"), "position", {{"ok", {{"x", 0}, {"y", 0}}}}},
      {report.at("webview"), "size", {{"ok", {{"width", facts.client.width}, {"height", facts.client.height}}}}},
      {report.at("webview"), "devtoolsOpen", {{"ok", nullptr}}},
      {report.at("webview"), "devtoolsClose", {{"ok", nullptr}}},
      {report.at("webview"), "refused", {{"err", std::string("Command plugin:webview|print ") + refusal}}},
      {report.at("image"), "size", {{"ok", {{"width", 1}, {"height", 2}}}}},
      {report.at("image"), "rgba", {{"ok", {10, 20, 30, 40, 50, 60, 70, 80}}}},
      {report.at("image"), "closed", {{"ok", nullptr}}},
      {report.at("image"), "refused", {{"err", std::string("Command plugin:image|New ") + refusal}}},
      {report.at("dialog"), "refused", {{"err", std::string("Command plugin:dialog|Open ") + refusal}}},
      {report.at("dialog"), "save", {{"ok", nullptr}}},
      {report.at("dialog"), "message", {{"ok", "Ok"}}},
      {report.at("dialog"), "ask", {{"ok", false}}},
  };
  // A key the page did not report reads as null and fails its own comparison, with the key named,
  // instead of throwing and hiding the remaining cases.
  for (const auto& e : expected) EXPECT_EQ(e.group.value(e.key, json()), e.value) << e.key;

  // The window opens maximized; the screen is Xvfb's one 1920x1080 monitor.
  EXPECT_EQ(window.at("maximized"), json({{"ok", true}}));
  const auto& monitors = window.at("monitors").at("ok");
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].at("size"), json({{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(monitors[0].at("position"), json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitors[0].at("scaleFactor"), 1);
  EXPECT_EQ(monitors[0].at("workArea"), json({{"position", {{"x", work_area.x}, {"y", work_area.y}}},
                                              {"size", {{"width", work_area.width}, {"height", work_area.height}}}}));
  // The current monitor and the one at a point must be described exactly as in the list, field by
  // field.
  EXPECT_EQ(window.at("current").at("ok"), monitors[0]);
  EXPECT_EQ(window.at("atPoint").at("ok"), monitors[0]);
  EXPECT_TRUE(window.at("theme").at("ok") == "light" || window.at("theme").at("ok") == "dark");
  // Only the start is compared, because the message goes on with an id that this test does not
  // know.
  EXPECT_TRUE(report.at("image").at("afterClose").at("err").get<std::string>().starts_with("no open resource"));
  EXPECT_TRUE(report.at("dialog").at("badArgs").at("err").get<std::string>().find("missing required key message") !=
              std::string::npos);
}

}  // namespace
