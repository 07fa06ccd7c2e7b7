// The real window under Xvfb with openbox: how it opens, what the page can do through the bridge,
// and a normal quit. A screenshot is kept in build/artifacts/.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "shell/window/export_report.hpp"
#include "shell/window/x_session.hpp"
#include "shell/window/x_suite.hpp"
#include "support/bin_dir.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"

namespace {

using ravlo::testing::bin_dir;

using namespace std::chrono_literals;
using ravlo::testing::Child;
using ravlo::testing::child_named;
using ravlo::testing::Rect;
using ravlo::testing::StderrDrain;
using ravlo::testing::XSession;
using ravlo::testing::XSessionSuite;

// Stands in for a development server on port 1420; the window must never ask it for anything.
class DevServerDecoy {
 public:
  DevServerDecoy() {
    auto listener = ravlo::testing::listen_on_loopback(1420);
    m_socket = listener.fd;
    m_listening = listener.port != 0;
    if (m_listening) m_thread = std::thread([this] { watch(); });
  }
  ~DevServerDecoy() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_socket);
  }
  bool listening() const { return m_listening; }
  int connections() const { return m_connections; }

 private:
  void watch() {
    while (!m_stop) {
      pollfd fd{m_socket, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      int client = accept(m_socket, nullptr, nullptr);
      if (client >= 0) {
        ++m_connections;
        const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>dev server</title>";
        (void)!write(client, reply, sizeof reply - 1);
        close(client);
      }
    }
  }
  int m_socket = -1;
  bool m_listening = false;
  std::atomic<bool> m_stop = false;
  std::atomic<int> m_connections = 0;
  std::thread m_thread;
};

class WindowTest : public XSessionSuite<> {
 protected:
  unsigned long wait_for_window() {
    std::optional<unsigned long> window;
    s_session->wait_until([&] { return (window = s_session->find_window("Ravlo")).has_value(); }, 30s);
    EXPECT_TRUE(window.has_value()) << "no viewable window titled Ravlo";
    return window.value_or(0);
  }
};

std::string text_of(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

bool inside(const Rect& frame, const Rect& area) {
  return frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
         frame.y + frame.height <= area.y + area.height;
}

// On each screen, through openbox's own actions: the window opens maximized over the work area;
// restored, it is 1280x800 where its frame fits and as much as fits otherwise, with its frame
// inside the work area; it can be maximized and restored again; a drag of its corner leaves its
// size as it was; closing it quits with 0.
TEST(WindowOnAnyScreen, FitsTheWorkAreaMaximizedAndRestored) {
  struct Screen {
    int width, height;
  };
  const Screen screens[] = {{1920, 1080}, {1366, 768}, {1024, 600}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height));
    auto session = XSession::start(screen.width, screen.height);
    ASSERT_TRUE(session) << session.error();
    XSession& x = **session;
    auto child = Child::start(bin_dir() / "ravlo", ravlo::os::Stdio::Null, ravlo::os::Stdio::Pipe);
    ASSERT_TRUE(child) << child.error();
    StderrDrain err_drain(*child);
    std::optional<unsigned long> found;
    ASSERT_TRUE(x.wait_until([&] { return (found = x.find_window("Ravlo")).has_value(); }, 30s));
    const unsigned long window = *found;
    const Rect work = x.work_area();

    auto maximized = [&](const ravlo::testing::WindowFacts& f) {
      return f.has(f.state, "_NET_WM_STATE_MAXIMIZED_VERT") && f.has(f.state, "_NET_WM_STATE_MAXIMIZED_HORZ");
    };
    auto fills = [&] {
      auto f = x.facts(window);
      return maximized(f) && f.frame == work;
    };
    // The restored size, from what this window manager's frame adds around the client.
    auto restored_as_configured = [&] {
      auto f = x.facts(window);
      int width = std::min(1280, work.width - (f.frame.width - f.client.width));
      int height = std::min(800, work.height - (f.frame.height - f.client.height));
      return !maximized(f) && f.client.width == width && f.client.height == height && inside(f.frame, work);
    };
    auto shown = [&] {
      auto f = x.facts(window);
      return "client " + text_of(f.client) + ", frame " + text_of(f.frame) + ", work area " + text_of(work);
    };

    EXPECT_TRUE(x.wait_until(fills, 15s)) << "at start: " << shown();
    auto facts = x.facts(window);
    EXPECT_EQ(facts.title, "Ravlo");
    for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                               "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"})
      EXPECT_TRUE(facts.has(facts.allowed_actions, action)) << action;

    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      x.set_maximized(window, false);
      EXPECT_TRUE(x.wait_until(restored_as_configured, 15s)) << "restored: " << shown();
      facts = x.facts(window);
      EXPECT_TRUE(facts.has(facts.allowed_actions, "_NET_WM_ACTION_MAXIMIZE_VERT")) << "restored, it can be maximized";
      x.set_maximized(window, true);
      EXPECT_TRUE(x.wait_until(fills, 15s)) << "maximized again: " << shown();
    }

    // The user's hand on its bottom-right corner, pulling it smaller: the size comes back.
    x.set_maximized(window, false);
    ASSERT_TRUE(x.wait_until(restored_as_configured, 15s)) << "restored: " << shown();
    auto before = x.facts(window);
    int corner_x = before.frame.x + before.frame.width - 1, corner_y = before.frame.y + before.frame.height - 1;
    x.drag(corner_x, corner_y, corner_x - 200, corner_y - 150);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(x.wait_until(restored_as_configured, 10s)) << "after a drag of its corner: " << shown();
    EXPECT_EQ(x.facts(window).client, before.client);

    x.close(window);
    EXPECT_EQ(child->wait_exit(20s), std::optional<int>(0));
    const std::string& err = err_drain.text();
    EXPECT_EQ(err.find("Gtk-"), std::string::npos) << err;
  }
}

// The page's script holds it for a few seconds before it can paint: meanwhile the window shows
// the page's background colour, never white.
TEST_F(WindowTest, ShowsThePagesColourBeforeThePagePaints) {
  ravlo::testing::ScopedEnv driver("RAVLO_PROBE_DRIVER", "slow-paint");
  auto child = Child::start(bin_dir() / "ravlo-window-probe", ravlo::os::Stdio::Null, ravlo::os::Stdio::Pipe);
  ASSERT_TRUE(child) << child.error();
  StderrDrain err_drain(*child);
  auto window = wait_for_window();
  ASSERT_NE(window, 0u);
  constexpr std::uint32_t page_colour = 0x141b1e;  // the style sheet's --color-ui-bg
  for (int sample = 0; sample < 10; ++sample) {
    auto client = s_session->facts(window).client;
    auto pixels = s_session->pixels(client);
    std::size_t white = 0, page = 0;
    for (auto p : pixels) {
      if (((p >> 16) & 255) > 0xe0 && ((p >> 8) & 255) > 0xe0 && (p & 255) > 0xe0) ++white;
      if (p == page_colour) ++page;
    }
    EXPECT_EQ(white, 0u) << "sample " << sample << " of " << text_of(client);
    EXPECT_GT(page, pixels.size() * 9 / 10) << "sample " << sample << " of " << text_of(client);
    std::this_thread::sleep_for(200ms);
  }
  s_session->close(window);
  EXPECT_EQ(child->wait_exit(20s), std::optional<int>(0));
}

TEST_F(WindowTest, PageLoadsOwnContentAndTalksThroughTheBridge) {
  DevServerDecoy decoy;
  setenv("RAVLO_PROBE_DRIVER", "1", 1);
  auto child = Child::start(bin_dir() / "ravlo-window-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
  unsetenv("RAVLO_PROBE_DRIVER");
  ASSERT_TRUE(child) << child.error();
  StderrDrain err_drain(*child);

  auto line = child->line_starting("PROBE-REPORT ", 60s);
  ASSERT_TRUE(line.has_value()) << "the page sent no report";
  auto report = nlohmann::json::parse(line->substr(13));
  SCOPED_TRACE(report.dump(1));

  EXPECT_TRUE(report.at("href").get<std::string>().starts_with("ravlo://localhost/")) << report.at("href");
  EXPECT_EQ(report.at("title"), "Ravlo");
  EXPECT_EQ(report.at("bridge"), "object");
  EXPECT_FALSE(report.contains("error"));
  struct Expect {
    const char* key;
    nlohmann::json value;
  } expected[] = {
      {"echo", {{"ok", {{"a", 1}, {"s", "x\u00e9"}}}}},
      {"echoJsonBytes", {{"ok", {1, 2, 3}}}},
      {"echoBytes", {{"ok", {0, 1, 255}}}},
      {"notFound", {{"err", "Command no_such_command not found"}}},
      {"sleep", {{"ok", nullptr}}},
      {"big", {{"ok", {8 << 20, 7}}}},
      {"bigIn", {{"ok", 8 << 20}}},
      {"partsBytes", {{"ok", true}}},
      {"partsJson", {{"ok", true}}},
      {"chunks", {{"ok", {1, 2, 3}}}},
      {"chunkOrder", {"first", "second"}},
      {"chunksDropped",
       nlohmann::json::array({"an earlier call failed", "an earlier call failed", "an earlier call failed",
                              "an earlier call failed", "an earlier call failed", "an earlier call failed"})},
      {"chunksAfterDrops", {{"ok", 7}}},
      // Both events arrive (from the page and from a worker thread), none after unlisten.
      {"events", nlohmann::json::array({{{"from", "page"}}, {{"from", "worker"}}})},
  };
  for (const auto& e : expected) EXPECT_EQ(report.value(e.key, nlohmann::json()), e.value) << e.key;
  EXPECT_TRUE(report.at("sleepBad").value("err", "").starts_with("invalid args `ms` for command `precise_sleep`"));
  // The page's script replaced the loader (it asks the shell for what it shows).
  EXPECT_EQ(report.value("loaderGone", false), true);
  ASSERT_TRUE(report.at("badJson").contains("err"));
  EXPECT_FALSE(report.at("badJson").at("err").get<std::string>().empty());
  ASSERT_TRUE(report.at("partsBadJson").contains("err"));
  EXPECT_FALSE(report.at("partsBadJson").at("err").get<std::string>().empty());
  const auto& plugins = report.at("plugins");
  const char* refusal = "not allowed: it is not granted to this window and page";
  EXPECT_EQ(plugins.at("osAdmitted"), nlohmann::json({{"ok", "linux"}}));
  EXPECT_EQ(plugins.at("pathAdmitted"), nlohmann::json({{"ok", "/a/c"}}));
  EXPECT_EQ(plugins.at("fsAdmitted"), nlohmann::json({{"ok", false}}));
  EXPECT_EQ(plugins.at("shellAdmitted"), nlohmann::json({{"ok", "number"}}));
  EXPECT_EQ(plugins.at("appAdmitted"), nlohmann::json({{"ok", "Ravlo"}}));
  struct Refused {
    const char* key;
    const char* text;
  } refused[] = {{"osRefused", refusal},
                 {"fsRefused", "forbidden path"},
                 {"httpRefused", "url not allowed on the configured scope"},
                 {"shellRefused", refusal},
                 {"appRefused", refusal},
                 {"resourcesRefused", "no open resource"},
                 {"menu", "not available in this shell"}};
  for (const auto& r : refused) {
    EXPECT_NE(plugins.at(r.key).value("err", "").find(r.text), std::string::npos) << r.key << ": " << plugins.at(r.key);
  }
  // A call without the key is dropped: the request fails instead of being answered.
  EXPECT_TRUE(report.at("withoutKey").contains("err")) << report.at("withoutKey");
  if (decoy.listening()) {
    EXPECT_EQ(decoy.connections(), 0);
  }

  auto artifacts = bin_dir().parent_path() / "artifacts";
  auto shot = s_session->screenshot(artifacts / "window.png");
  EXPECT_TRUE(shot) << shot.error();

  // When the page's process dies, the window loads the page anew and it talks again.
  auto web_process = child_named(child->pid(), "WebKitWebProces");
  ASSERT_TRUE(web_process.has_value()) << "no web process under the window";
  ASSERT_EQ(kill(*web_process, SIGKILL), 0);
  auto again = child->line_starting("PROBE-REPORT ", 60s);
  ASSERT_TRUE(again.has_value()) << "the page was not loaded again";
  auto second = nlohmann::json::parse(again->substr(13));
  EXPECT_EQ(second.value("bridge", ""), "object");
  EXPECT_EQ(second.value("echo", nlohmann::json()), report.at("echo"));

  auto window = wait_for_window();
  s_session->close(window);
  EXPECT_EQ(child->wait_exit(20s), std::optional<int>(0));
  const std::string& err = err_drain.text();
  EXPECT_NE(err.find("ravlo: dropped a call to probe_echo without a valid invocation key\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ravlo: the page's process ended unexpectedly; reloading it\n"), std::string::npos) << err;
  // The key itself (64 hex digits) never reaches the log.
  EXPECT_FALSE(std::regex_search(err, std::regex("[0-9a-f]{64}"))) << err;
}

// Frames of three sizes sent without awaiting, then each encoder's finish: every call is delivered
// in the order the page made it, so each frame is in its file.
TEST_F(WindowTest, CallsAreDeliveredInThePagesOrderWhateverTheirSizes) {
  auto temp = std::filesystem::temp_directory_path() / ("ravlo-order-" + std::to_string(getpid()));
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  struct RemoveTemp {
    std::filesystem::path temp;
    ~RemoveTemp() {
      std::error_code ignored;
      std::filesystem::remove_all(temp, ignored);
    }
  } remove_temp{temp};
  ravlo::testing::ScopedEnv driver("RAVLO_PROBE_DRIVER", "order");
  ravlo::testing::ScopedEnv tmpdir("TMPDIR", temp.c_str());
  auto child = Child::start(bin_dir() / "ravlo-window-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
  ASSERT_TRUE(child) << child.error();
  StderrDrain err_drain(*child);

  auto line = child->line_starting("PROBE-REPORT ", 120s);
  ASSERT_TRUE(line.has_value()) << "the page sent no report";
  auto report = nlohmann::json::parse(line->substr(13));
  ASSERT_FALSE(report.contains("error")) << report.dump(1);
  // A call that a stand-in for fetch answered on the page holds none after it.
  EXPECT_EQ(report.at("standIn"),
            nlohmann::json({{"answer", {{"ok", "from the page"}}}, {"after", {{"ok", nullptr}}}}));
  for (const char* name : {"parts", "worker", "main"}) {
    SCOPED_TRACE(name);
    ravlo::testing::expect_frames_in_order(report.at("encoders").at(name));
  }

  auto window = wait_for_window();
  s_session->close(window);
  EXPECT_EQ(child->wait_exit(20s), std::optional<int>(0));
}

}  // namespace
