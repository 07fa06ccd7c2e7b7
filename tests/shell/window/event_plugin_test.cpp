// The "event" command group without a window: answers, the listener registry and events reaching
// the run time's sinks, as the call driver routes them.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context/catalogue.hpp"
#include "context/grants.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins/event.hpp"
#include "shell/router.hpp"
#include "shell/runtime.hpp"

namespace {

using namespace ravlo::shell;

// Drives the event command group through a real Router and checks three results: the answer a
// caller gets, the listener registry, and the events that arrive at the run time's sinks. SetUp
// shares one registry between the fixture and the plug-in and adds a sink that records into
// m_sent, so the tests can look at both from outside. The fixture tests go through call(), then
// read sent() or the registry directly, which relies on an event having been recorded by the time
// its answer is back. Name checking is tested separately, without a router.
struct Sent {
  std::string name, payload;
  bool operator==(const Sent&) const = default;
};

class EventGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    m_app = Runtime::create(1);
    // The sink gets the name as a view, so it is copied into the record; the mutex, shared with
    // sent(), keeps recording and reading apart if they happen on different threads.
    m_app->add_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(m_mutex);
      m_sent.push_back(Sent{std::string(name), payload});
    });
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(event_plugin(m_listeners));
    auto grants = ravlo::context::grant_table();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
    // m_router.
    ASSERT_TRUE(grants) << grants.error();
    m_router =
        std::make_unique<Router>(build_permission_authority(ravlo::context::permission_catalogue(), std::move(*grants)),
                                 std::move(plugins), CommandHandler{});
  }

  /// Delivers `command` with the JSON `args` from web view `label`; the answer as ok/err text.
  Answer call(const std::string& command, const std::string& args, const std::string& label = "main") {
    auto parsed = CallArgs::parse(args);
    EXPECT_TRUE(parsed) << args;
    // Bodies are JSON text, hence the inner quotes. This value is what a test sees if nothing was
    // answered before deliver returned.
    Answer answer{false, "\"no answer\""};
    CallSource source;
    source.webview_label = label;
    m_router->deliver(CommandCall{"plugin:event|" + command, std::move(*parsed), m_app, source,
                                  AnswerChannel([&answer](Answer a) { answer = std::move(a); }), nullptr});
    return answer;
  }

  std::vector<Sent> sent() {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }

  AppHandle m_app;
  std::shared_ptr<EventListeners> m_listeners = std::make_shared<EventListeners>();
  std::unique_ptr<Router> m_router;
  std::mutex m_mutex;
  std::vector<Sent> m_sent;
};

TEST_F(EventGroup, AnswersAndErrors) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // Null where only success or refusal is checked; otherwise the whole body must match. The
    // cases share one fixture and run in order, so the unlisten of 7 finds the listener added by
    // the first case, while 99 was never added and still answers null.
    const char* body;
  } cases[] = {
      {"listen", R"({"event":"encode-video-progress","handler":7})", true, "7"},
      {"listen", R"({"event":"a/b:c_d-1","handler":8})", true, "8"},
      {"unlisten", R"({"event":"encode-video-progress","eventId":7})", true, "null"},
      {"unlisten", R"({"event":"never","eventId":99})", true, "null"},
      {"emit", R"({"event":"x"})", true, "null"},
      {"listen", R"({"handler":1})", false,
       "\"invalid args `event` for command `listen`: command listen missing required key event\""},
      {"listen", R"({"event":"has space","handler":1})", false,
       "\"invalid args `event` for command `listen`: invalid event name \\\"has space\\\": use only letters, digits, "
       "`-`, `/`, `:` and `_`\""},
      {"listen", R"({"event":"","handler":1})", false, nullptr},
      {"listen", R"({"event":"x","handler":-1})", false, nullptr},
      {"emit", R"({"event":7})", false, nullptr},
      {"emit_to", R"({"target":5,"event":"x"})", false, nullptr},
      {"nope", R"({})", false, nullptr},  // refused by the gate before it reaches the group
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args << " -> " << answer.body;
    if (c.body != nullptr) {
      EXPECT_EQ(answer.body, c.body) << c.command << " " << c.args;
    }
  }
}

TEST_F(EventGroup, EmitReachesTheSinksWithTheReserialisedPayload) {
  ASSERT_TRUE(call("emit", R"({"event":"progress","payload":{ "b" : [1, 2.5] , "a":"\u00e9"}})").ok);
  ASSERT_TRUE(call("emit", R"({"event":"bare"})").ok);
  ASSERT_TRUE(call("emit", R"({"event":"nul","payload":null})").ok);
  EXPECT_EQ(sent(), (std::vector<Sent>{{"progress", R"({"a":"é","b":[1,2.5]})"}, {"bare", "null"}, {"nul", "null"}}));
}

TEST_F(EventGroup, ListenersAreKeptPerWebViewAndEmitToReachesOnlyListeningTargets) {
  ASSERT_TRUE(call("listen", R"({"event":"tick","handler":1})", "main").ok);
  ASSERT_TRUE(call("listen", R"({"event":"tick","handler":2})", "other").ok);
  EXPECT_TRUE(m_listeners->has_listener("main", "tick"));
  EXPECT_TRUE(m_listeners->has_listener("other", "tick"));

  ASSERT_TRUE(call("emit_to", R"({"target":"main","event":"tick","payload":1})").ok);
  // A target may be a plain label or an object carrying one.
  ASSERT_TRUE(call("emit_to", R"({"target":{"kind":"WebviewWindow","label":"other"},"event":"tick","payload":2})").ok);
  ASSERT_TRUE(call("emit_to", R"({"target":"nobody","event":"tick","payload":3})").ok);
  EXPECT_EQ(sent(), (std::vector<Sent>{{"tick", "1"}, {"tick", "2"}}));

  // Unlisten only removes the caller's own listener.
  ASSERT_TRUE(call("unlisten", R"({"event":"tick","eventId":2})", "main").ok);
  // Id 2 belongs to "other", so the request from "main" was answered as a success but removed
  // nothing.
  EXPECT_TRUE(m_listeners->has_listener("other", "tick"));
  ASSERT_TRUE(call("unlisten", R"({"event":"tick","eventId":2})", "other").ok);
  EXPECT_FALSE(m_listeners->has_listener("other", "tick"));

  m_listeners->clear("main");
  // Only the listener of "main" was left, so clearing that label empties the registry.
  EXPECT_EQ(m_listeners->size(), 0u);
}

TEST(EventNames, Validity) {
  struct Case {
    const char* name;
    // A dot, a newline and a non-ASCII letter are refused like a space is, and so is the empty
    // name.
    bool valid;
  } cases[] = {{"encode-video-progress", true},
               {"a:b/c_d", true},
               {"X9", true},
               {"", false},
               {"a b", false},
               {"a.b", false},
               {"é", false},
               {"a\nb", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
}

}  // namespace
