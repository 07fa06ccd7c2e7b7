// Closing the window ends the program with status 0 while the page's work is still under way:
// an HTTP transfer to a server that never answers, or a program that runs for minutes. The
// window is closed through the window manager, as its close button does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bin_dir.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "shell/window/x_session.hpp"
#include "shell/window/x_suite.hpp"

namespace {

using namespace std::chrono_literals;
using ravlo::testing::bin_dir;
using ravlo::testing::Child;
using ravlo::testing::child_named;
using ravlo::testing::ScopedEnv;
using ravlo::testing::StderrDrain;
using ravlo::testing::XSession;
using ravlo::testing::XSessionSuite;

// Accepts connections on 127.0.0.1, reads what they send and never answers.
class StallingServer {
 public:
  StallingServer() {
    auto listener = ravlo::testing::listen_on_loopback();
    m_socket = listener.fd;
    m_port = listener.port;
    if (m_port == 0) return;
    m_thread = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (int client : m_clients) ::close(client);
    ::close(m_socket);
  }
  int port() const { return m_port; }
  std::string received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  void serve() {
    while (!m_stop) {
      std::vector<pollfd> fds{{m_socket, POLLIN, 0}};
      for (int client : m_clients) fds.push_back({client, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      std::vector<int> open;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
          char buffer[4096];
          ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n <= 0) {
            ::close(fds[i].fd);
            continue;
          }
          std::lock_guard lock(m_mutex);
          m_received.append(buffer, static_cast<std::size_t>(n));
        }
        open.push_back(fds[i].fd);
      }
      if (fds[0].revents & POLLIN) {
        int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) open.push_back(client);
      }
      m_clients = std::move(open);
    }
  }

  int m_socket = -1;
  int m_port = 0;
  std::atomic<bool> m_stop = false;
  std::vector<int> m_clients;  // only the serving thread touches it until the destructor
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_received;
};

class QuitTest : public XSessionSuite<::testing::TestWithParam<std::string>> {
 protected:
};

TEST_P(QuitTest, ClosingTheWindowEndsTheProgramWithZero) {
  const std::string kind = GetParam();
  StallingServer server;
  ASSERT_NE(server.port(), 0);
  ScopedEnv work_env("RAVLO_QUIT_PROBE_WORK", kind);
  ScopedEnv port_env("RAVLO_QUIT_PROBE_PORT", std::to_string(server.port()));
  auto child = Child::start(bin_dir() / "ravlo-quit-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
  ASSERT_TRUE(child) << child.error();
  StderrDrain stderr_text(*child);

  std::optional<unsigned long> window;
  s_session->wait_until([&] { return (window = s_session->find_window("Ravlo")).has_value(); }, 30s);
  ASSERT_TRUE(window) << "no viewable window titled Ravlo";
  auto started = child->line_starting("QUIT-PROBE ", 60s);
  ASSERT_EQ(started, std::optional<std::string>("QUIT-PROBE started"));

  // The work is under way in the program, not merely asked for.
  std::optional<pid_t> sleeper;
  bool under_way = s_session->wait_until(
      [&] {
        if (kind == "fetch") return server.received().find("GET /stall HTTP/1.1\r\n") != std::string::npos;
        return (sleeper = child_named(child->pid(), "sleep")).has_value();
      },
      30s);
  ASSERT_TRUE(under_way) << kind << " never started; the server has " << server.received().size()
                         << " bytes; the page says " << child->line_starting("QUIT-PROBE ", 1s).value_or("nothing");

  const auto closed_at = std::chrono::steady_clock::now();
  s_session->close(*window);
  // A generous bound that only tells "it ends" from "it hangs"; the time it took is reported.
  auto status = child->wait_exit(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at);
  if (sleeper) ::kill(*sleeper, SIGKILL);  // left behind by the program, as its task was
  EXPECT_EQ(status, std::optional<int>(0)) << "still running " << took.count() << " ms after the close";
  if (!status) child->stop();
  if (status) {
    std::printf("quit with %s under way: exited %lld ms after the window was closed\n", kind.c_str(),
                static_cast<long long>(took.count()));
    RecordProperty("quit_ms", std::to_string(took.count()));
  }
  // The task was still blocked when the program ended: the run time left it behind.
  EXPECT_NE(stderr_text.text().find("stopped without waiting for 1 task(s) still running"), std::string::npos)
      << stderr_text.text();
}

INSTANTIATE_TEST_SUITE_P(Work, QuitTest, ::testing::Values("fetch", "execute"),
                         [](const auto& info) { return info.param; });

}  // namespace
