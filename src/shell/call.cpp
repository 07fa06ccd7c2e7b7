/*
 * Turns a command's result into an Answer for the call's one-use sink: errors and ordinary values
 * travel as JSON text, byte lists as raw bytes.
 */
#include "shell/call.hpp"

#include <cmath>

#include <fmt/format.h>

#include "shell/json_text.hpp"

namespace ravlo::shell {

void AnswerChannel::send(Answer answer) {
  if (!m_sink) return;
  auto sink = std::move(m_sink);
  // A moved-from std::function has an unspecified state; this null, set before the sink runs,
  // makes a repeated or nested send return early.
  m_sink = nullptr;
  sink(std::move(answer));
}

std::string reply_json(const ReplyValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(const std::string& text) const { return json_text::string_text(text); }
    std::string operator()(float number) const {
      // JSON has no spelling for NaN or infinity.
      if (!std::isfinite(number)) return "null";
      return json_text::format_f32(number);
    }
    std::string operator()(const nlohmann::json& json) const { return json_text::dump(json); }
    std::string operator()(const Bytes& bytes) const {
      // Bytes 7 and 255 become "[7,255]"; an empty list gives "[]".
      std::string text = "[";
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(bytes[i]);
      }
      return text + "]";
    }
  };
  return std::visit(Visitor{}, value);
}

void respond_to_call(CommandCall& call, Result<ReplyValue> result) {
  if (!result) {
    call.answer.send(Answer{false, json_text::string_text(result.error())});
    return;
  }
  // Bytes bypass reply_json here, so only the binary flag tells the sink that the body is not
  // JSON.
  if (auto* bytes = std::get_if<Bytes>(&*result)) {
    call.answer.send(Answer{true, std::string(bytes->begin(), bytes->end()), true});
    return;
  }
  call.answer.send(Answer{true, reply_json(*result)});
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace ravlo::shell
