/*
 * Turns a call's arguments into a form that can be queried by key, putting off the DOM for
 * top-level number lists. Reading an object splits its members: ordinary values go into the JSON
 * view, while scanned byte lists stay beside it with their offsets into the shared text. A lookup
 * checks the view first and otherwise parses the scanned member from that text, moving it into the
 * view.
 */
#include <fmt/format.h>

#include "shell/call_args_impl.hpp"

namespace ravlo::shell {

CallArgs::CallArgs() : m_impl(std::make_unique<Impl>()) {}
CallArgs::~CallArgs() = default;
CallArgs::CallArgs(CallArgs&&) noexcept = default;
CallArgs& CallArgs::operator=(CallArgs&&) noexcept = default;

namespace {

Result<void> read_value(CallArgs::Impl& impl, std::string_view text, std::size_t pos, std::size_t& end) {
  using namespace json_index;
  if (pos >= text.size() || text[pos] != '{') {
    impl.value = TRY(parse_value(text, pos, end));
    return {};
  }
  impl.value = nlohmann::json::object();
  // Members go in one by one, so a repeated key keeps its last value whichever form it took.
  end = TRY(walk_object(text, pos, [&](std::string key, std::size_t at) -> Result<std::size_t> {
    if (starts_number_array(text, at)) {
      CallArgs::Impl::ScannedList scanned;
      scanned.begin = at;
      scanned.end = TRY(scan_byte_list(text, at, scanned.list));
      // A key lives in the view or in the scanned map, not in both: when a second "a" is scanned
      // as a list, the value of an earlier "a" must leave the view, or find would return the old
      // one.
      impl.value.erase(key);
      auto stop = scanned.end;
      impl.scanned.insert_or_assign(std::move(key), std::move(scanned));
      return stop;
    }
    std::size_t stop = 0;
    auto value = TRY(parse_value(text, at, stop));
    impl.scanned.erase(key);
    impl.value[std::move(key)] = std::move(value);
    return stop;
  }));
  return {};
}

std::string arguments_error(std::string_view detail) {
  return fmt::format("invalid JSON arguments: {}", detail);
}

}  // namespace

Result<CallArgs> CallArgs::parse(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::size_t begin = json_index::skip_ws(*shared, 0);
  std::size_t end = 0;
  auto args = TRY(parse_value(shared, begin, end));
  // parse_value stops behind one value because an envelope may continue there; a whole text may
  // only end in whitespace, so "{} x" is rejected.
  if (json_index::skip_ws(*shared, end) != shared->size()) {
    return make_error(arguments_error(json_index::syntax_error(end, "unexpected text after the value")));
  }
  return args;
}

Result<CallArgs> CallArgs::parse_value(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t& end) {
  CallArgs args;
  auto read = read_value(*args.m_impl, *text, begin, end);
  if (!read) return make_error(arguments_error(read.error()));
  // Scanned members hold offsets, not JSON, so find needs the text to parse them; without any,
  // this reference to it is let go.
  if (!args.m_impl->scanned.empty()) args.m_impl->text = std::move(text);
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

bool CallArgs::is_bytes() const {
  return m_impl->is_bytes;
}
const Bytes& CallArgs::bytes() const {
  return m_impl->body;
}

// Although const, the first lookup of a scanned member changes both the view and the scanned map,
// so concurrent lookups need outside locking.
const nlohmann::json* CallArgs::Impl::find(std::string_view key) const {
  if (!value.is_object()) return nullptr;
  if (auto it = value.find(key); it != value.end()) return &*it;
  auto scanned_it = scanned.find(key);
  if (scanned_it == scanned.end() || !text) return nullptr;
  std::size_t end = 0;
  auto parsed = json_index::parse_value(*text, scanned_it->second.begin, end);
  // The text was checked when the call arrived, so this parse cannot fail.
  auto& slot = value[std::string(key)];
  slot = parsed ? std::move(*parsed) : nlohmann::json();
  scanned.erase(scanned_it);
  return &slot;
}

}  // namespace ravlo::shell
