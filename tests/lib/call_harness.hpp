#pragma once
// Drives dispatch_command directly on a small run time and records what each call answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "lib/commands.hpp"
#include "shell/call.hpp"
#include "shell/runtime.hpp"
#include "support/scoped_env.hpp"

namespace ravlo::testing {

struct Outcome {
  bool taken = false;
  std::optional<shell::Answer> answer;  // absent when the call was not taken or never answered

  /// "ok <json>" or "err <json>", so one comparison shows the whole answer.
  std::string text() const {
    if (!answer) return "<no answer>";
    return (answer->ok ? "ok " : "err ") + answer->body;
  }
};

/// A pending call: the dispatcher's verdict now, the answer once it arrives.
struct PendingCall {
  bool taken = false;
  std::future<shell::Answer> answer;
  std::shared_ptr<bool> sent;

  Outcome wait() {
    Outcome outcome{taken, std::nullopt};
    if (!taken) return outcome;
    // A generous bound: a lost answer fails the test instead of hanging it.
    if (answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready) outcome.answer = answer.get();
    return outcome;
  }
};

class CallHarness {
 public:
  explicit CallHarness(unsigned threads = 2) : m_app(shell::Runtime::create(threads)) {}
  ~CallHarness() { m_app->shutdown(); }

  const shell::AppHandle& app() const { return m_app; }

  PendingCall start(std::string name, shell::CallArgs args) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto sent = std::make_shared<bool>(false);
    PendingCall pending;
    pending.answer = promise->get_future();
    pending.sent = sent;
    shell::CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.app = m_app;
    call.answer = shell::AnswerChannel([promise, sent](shell::Answer answer) {
      *sent = true;
      promise->set_value(std::move(answer));
    });
    pending.taken = dispatch_command(call);
    // A name that is not taken leaves the call, answer channel included, to the shell.
    if (!pending.taken) {
      EXPECT_FALSE(call.answer.answered()) << "an untaken call must still be answerable";
      EXPECT_FALSE(*sent);
    }
    return pending;
  }

  PendingCall start_json(std::string name, std::string args_json) {
    auto args = shell::CallArgs::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    return start(std::move(name), args ? std::move(*args) : shell::CallArgs());
  }

  Outcome call(std::string name, std::string args_json) { return start_json(std::move(name), args_json).wait(); }

  Outcome call_bytes(std::string name, shell::Bytes body) {
    return start(std::move(name), shell::CallArgs::from_bytes(std::move(body))).wait();
  }

 private:
  shell::AppHandle m_app;
};

/// JSON string literal of a text.
inline std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump();
}

}  // namespace ravlo::testing
