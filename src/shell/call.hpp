#pragma once
// A call from the page (or the test driver) to a command, and how it is answered.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.hpp"

namespace ravlo::shell {

class Runtime;
using AppHandle = std::shared_ptr<Runtime>;
using Bytes = std::vector<std::uint8_t>;

/// The arguments of a call: JSON text (kept with a parsed view) or a raw byte body.
class CallArgs {
 public:
  CallArgs();
  ~CallArgs();
  CallArgs(CallArgs&&) noexcept;
  CallArgs& operator=(CallArgs&&) noexcept;

  /// Parses and validates JSON text. Large byte lists are not turned into a DOM.
  static Result<CallArgs> parse(std::string text);
  /// Parses the one value starting at `begin` inside a larger text (a message envelope) and sets
  /// `end` past it; the text is shared, not copied.
  static Result<CallArgs> parse_value(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t& end);
  static CallArgs from_json(nlohmann::json value);
  static CallArgs from_bytes(Bytes body);

  bool is_bytes() const;
  const Bytes& bytes() const;

  struct Impl;
  Impl& impl() { return *m_impl; }
  const Impl& impl() const { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

/// The answer as it travels back: JSON text of the value or of the error string, or raw bytes.
struct Answer {
  bool ok = true;
  std::string body;
  bool binary = false;  // body holds raw bytes (only for successful plug-in answers)
};

/// Answers a call exactly once; later sends are ignored.
class AnswerChannel {
 public:
  AnswerChannel() = default;
  explicit AnswerChannel(std::function<void(Answer)> sink) : m_sink(std::move(sink)) {}
  AnswerChannel(AnswerChannel&&) noexcept = default;
  AnswerChannel& operator=(AnswerChannel&&) noexcept = default;

  void send(Answer answer);
  bool answered() const { return !m_sink; }

 private:
  std::function<void(Answer)> m_sink;
};

/// Where a call came from, as the gate sees it.
struct CallSource {
  std::string window_label = "main";
  std::string webview_label = "main";
  std::optional<std::string> remote_url;  // absent: our own content
};

struct ResolvedAccess;  // the grants the gate matched; defined with the gate

struct CommandCall {
  std::string name;
  CallArgs args;
  AppHandle app;
  CallSource source;
  AnswerChannel answer;
  std::shared_ptr<const ResolvedAccess> access;
};

/// What a command answers on success.
using ReplyValue = std::variant<std::monostate, std::string, float, nlohmann::json, Bytes>;

/// JSON text of a reply: null, a string, a float in shortest form (null when not finite), any JSON.
std::string reply_json(const ReplyValue& value);

/// Answers the call with a value or with an error text.
void respond_to_call(CommandCall& call, Result<ReplyValue> result);

/// Handler for the program's own commands: true when the name was taken (answered or a task started).
using CommandHandler = std::function<bool(CommandCall&)>;

/// "Command <name> not found".
std::string command_not_found(std::string_view name);

}  // namespace ravlo::shell
