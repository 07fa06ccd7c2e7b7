#include <fmt/format.h>

#include "shell/call_args_impl.hpp"

namespace ravlo::shell {

CallArgs::CallArgs() : m_impl(std::make_unique<Impl>()) {}
CallArgs::~CallArgs() = default;
CallArgs::CallArgs(CallArgs&&) noexcept = default;
CallArgs& CallArgs::operator=(CallArgs&&) noexcept = default;

Result<CallArgs> CallArgs::parse(std::string text) {
  CallArgs args;
  try {
    args.m_impl->value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return make_error(fmt::format("invalid JSON arguments: {}", e.what()));
  }
  return args;
}

CallArgs CallArgs::from_json(nlohmann::json value) {
  CallArgs args;
  args.m_impl->value = std::move(value);
  return args;
}

CallArgs CallArgs::from_bytes(Bytes body) {
  CallArgs args;
  args.m_impl->is_bytes = true;
  args.m_impl->body = std::move(body);
  return args;
}

bool CallArgs::is_bytes() const { return m_impl->is_bytes; }
const Bytes& CallArgs::bytes() const { return m_impl->body; }

}  // namespace ravlo::shell
