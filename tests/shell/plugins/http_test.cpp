// The HTTP plug-in end to end against a local server that a test scope admits: the request as
// sent, the response as answered, the body, and a redirect that is answered, not followed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "shell/permissions.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/router.hpp"
#include "support/loopback.hpp"

namespace ravlo::shell {
namespace {

// Answers each connection with `reply` and keeps what it was sent.
class LocalServer {
 public:
  // Port 0 asks the system for a free port, so parallel runs do not collide. A port still 0
  // afterwards means there is no listener and no thread, which the tests check first. The thread
  // starts last, when the socket it reads is already set.
  explicit LocalServer(std::string reply) : m_reply(std::move(reply)) {
    auto listener = ravlo::testing::listen_on_loopback(0, 4);
    m_fd = listener.fd;
    m_port = listener.port;
    if (m_port == 0) return;
    m_thread = std::thread([this] { serve(); });
  }
  // Shutting the socket down makes the waiting accept() fail, and serve() returns on that. Without
  // it the join would wait for ever.
  ~LocalServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    if (m_thread.joinable()) m_thread.join();
  }
  int port() const { return m_port; }
  // Returns a copy taken under the lock, because the server thread may still be appending.
  std::string received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  // Serves one connection after another until the listener is shut down.
  void serve() {
    for (;;) {
      int client = ::accept(m_fd, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Headers, then as much body as Content-Length says.
      for (;;) {
        auto end = request.find("\r\n\r\n");
        if (end != std::string::npos) {
          auto length_at = request.find("Content-Length: ");
          std::size_t length = length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
          // The 4 is the blank line that ends the headers. With a 3-byte body the request is
          // complete at end + 4 + 3 bytes, and without a length header at end + 4.
          if (request.size() >= end + 4 + length) break;
        }
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the reply is written, so a client that has its response will find its
        // request in received().
        std::lock_guard lock(m_mutex);
        m_received += request;
      }
      (void)!::write(client, m_reply.data(), m_reply.size());
      ::close(client);
    }
  }

  std::string m_reply;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_received;
};

struct Reply {
  bool ok;
  std::string body;
};

class HttpPlugin : public ::testing::Test {
 protected:
  // Admits the three commands for the main window, with a URL rule that covers this port alone.
  void open_router(int port) {
    GrantTable table;
    CommandGrant grant;
    grant.window_patterns.push_back(*parse_glob("main"));
    for (const char* command : {"fetch_send", "fetch_read_body"})
      table.granted_commands[std::string("plugin:http|") + command] = {grant};
    // Set after the loop, because the table holds copies: the two commands granted above stay
    // without a scope and only fetch is bound to the URL rule.
    grant.scope_number = 1;
    table.granted_commands["plugin:http|fetch"] = {grant};
    table.command_scopes[1].allow.push_back({{"url", "http://127.0.0.1:" + std::to_string(port) + "/*"}});
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(http_client_plugin());
    m_router = std::make_unique<Router>(build_permission_authority({}, std::move(table)), std::move(plugins), nullptr);
  }

  // Without a run time the plug-in answers on the calling thread.
  Reply call(const std::string& name, nlohmann::json args) {
    // This text stays in place if no answer arrives, so the failed check says so.
    Reply reply{false, "(no answer)"};
    CommandCall call;
    call.name = name;
    call.args = CallArgs::from_json(std::move(args));
    call.answer = AnswerChannel([&](Answer answer) { reply = {answer.ok, answer.body}; });
    m_router->deliver(std::move(call));
    return reply;
  }

  std::unique_ptr<Router> m_router;
};

TEST_F(HttpPlugin, SendsTheRequestAndReadsTheResponse) {
  LocalServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Test: yes\r\nConnection: close\r\n\r\nhello");
  ASSERT_NE(server.port(), 0);
  open_router(server.port());
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1?q=2";
  auto rid = call("plugin:http|fetch", {{"url", url},
                                        {"method", "POST"},
                                        {"data", "abc"},
                                        {"headers", nlohmann::json::array({nlohmann::json::array({"X-A", "1"})})}});
  ASSERT_TRUE(rid.ok) << rid.body;
  // The answer body is JSON text, so the resource id is parsed back to a number before it goes
  // into the next call.
  auto sent = call("plugin:http|fetch_send", {{"rid", nlohmann::json::parse(rid.body)}});
  ASSERT_TRUE(sent.ok) << sent.body;
  auto response = nlohmann::json::parse(sent.body);
  EXPECT_EQ(response["status"], 200);
  EXPECT_EQ(response["url"], url);
  EXPECT_NE(std::find(response["headers"].begin(), response["headers"].end(), nlohmann::json::array({"X-Test", "yes"})),
            response["headers"].end())
      << response["headers"];
  auto body = call("plugin:http|fetch_read_body", {{"rid", nlohmann::json::parse(rid.body)}});
  EXPECT_TRUE(body.ok);
  // The body comes back as raw bytes and is not wrapped in JSON, unlike the response description
  // above.
  EXPECT_EQ(body.body, "hello");
  // A resource id is good for one exchange, so sending it again fails.
  auto again = call("plugin:http|fetch_send", {{"rid", nlohmann::json::parse(rid.body)}});
  EXPECT_FALSE(again.ok);

  auto received = server.received();
  EXPECT_TRUE(received.starts_with("POST /api/v1?q=2 HTTP/1.1\r\n")) << received;
  EXPECT_NE(received.find("\r\nX-A: 1\r\n"), std::string::npos) << received;
  // Works as an end check because exactly one request has reached the server so far.
  EXPECT_TRUE(received.ends_with("\r\n\r\nabc")) << received;

  // Differs from the admitted URL in host port alone. The error text shows that the scope stopped
  // it, not a failed connection.
  auto other_port = call("plugin:http|fetch", {{"url", "http://127.0.0.1:1/"}});
  EXPECT_FALSE(other_port.ok);
  EXPECT_NE(other_port.body.find("url not allowed"), std::string::npos);
}

TEST_F(HttpPlugin, RedirectIsAnsweredNotFollowed) {
  // The target lies outside the scope that was checked at fetch, so following it would get round
  // that check. The page has to receive the 302 itself.
  LocalServer server(
      "HTTP/1.1 302 Found\r\nLocation: http://198.51.100.1/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ASSERT_NE(server.port(), 0);
  open_router(server.port());
  auto rid = call("plugin:http|fetch", {{"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/"}});
  ASSERT_TRUE(rid.ok) << rid.body;
  auto sent = call("plugin:http|fetch_send", {{"rid", nlohmann::json::parse(rid.body)}});
  ASSERT_TRUE(sent.ok) << sent.body;
  EXPECT_EQ(nlohmann::json::parse(sent.body)["status"], 302);
}

}  // namespace
}  // namespace ravlo::shell
