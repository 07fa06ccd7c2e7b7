/*
 * Records which web view listens to which event and answers the page's commands to listen,
 * unlisten and send. A call enters through handle(), answer() checks its arguments and acts, and
 * the result goes back as a single reply. Sending goes through the call's run time; the listener
 * list is consulted only for emit_to. That list is shared with code outside the plug-in, so its
 * methods each take the same mutex for their whole body.
 */
#include "shell/plugins/event.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/args.hpp"
#include "shell/json_text.hpp"
#include "shell/runtime.hpp"

namespace ravlo::shell {

// Duplicates are not merged: adding the same triple twice stores two entries, and remove() then
// takes away one per call.
void EventListeners::add(std::string_view webview_label, std::string_view event, std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back(Entry{std::string(webview_label), std::string(event), id});
}

bool EventListeners::remove(std::string_view webview_label, std::string_view event, std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  // All three parts must match, as the id comes from the page and two web views may use the same
  // number.
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
    return e.id == id && e.event == event && e.webview_label == webview_label;
  });
  if (it == m_entries.end()) return false;
  m_entries.erase(it);
  return true;
}

bool EventListeners::has_listener(std::string_view event) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.event == event; });
}

bool EventListeners::has_listener(std::string_view webview_label, std::string_view event) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [&](const Entry& e) { return e.event == event && e.webview_label == webview_label; });
}

void EventListeners::clear(std::string_view webview_label) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const Entry& e) { return e.webview_label == webview_label; });
}

std::size_t EventListeners::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

bool is_valid_event_name(std::string_view name) {
  // all_of() is true for an empty range, so the empty name needs its own test.
  if (name.empty()) return false;
  // Explicit ASCII ranges keep the result independent of the locale and refuse bytes of multi-byte
  // characters: "app:ready" passes, "app ready" fails on the space.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace {

Result<std::string> read_event_name(const CommandCall& call, std::string_view command) {
  auto name = TRY(read_string_arg(call, command, "event"));
  if (!is_valid_event_name(name)) {
    return make_error(arg_error(command, "event",
                                fmt::format("invalid event name {}: use only letters, digits, `-`, `/`, `:` and `_`",
                                            json_text::quoted(name))));
  }
  return name;
}

/// The payload's JSON text; "null" when absent. Re-serialised, so the page's text never reaches a script.
Result<std::string> read_payload(const CommandCall& call, std::string_view command) {
  const auto* value = TRY(read_arg_json(call, command, "payload", Presence::Optional));
  if (value == nullptr) return std::string("null");
  // The output is compact, and invalid UTF-8 is replaced by U+FFFD, where the default handler
  // would throw.
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Takes either "main" or { "label": "main" }; other fields of the object are ignored.
Result<std::string> read_target_label(const CommandCall& call, std::string_view command) {
  const auto* value = TRY(read_arg_json(call, command, "target", Presence::Required));
  if (value->is_string()) return value->get<std::string>();
  if (value->is_object()) {
    auto it = value->find("label");
    if (it != value->end() && it->is_string()) return it->get<std::string>();
  }
  return make_error(arg_error(command, "target",
                              fmt::format("invalid type: {}, expected a label or an object with a `label` string",
                                          json_text::describe_unexpected(*value))));
}

Result<void> send_event(const CommandCall& call, const std::string& event, std::string payload) {
  if (!call.app) return make_error("no run time to send the event through");
  return call.app->emit_event(event, std::move(payload));
}

class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(std::shared_ptr<EventListeners> listeners) : m_listeners(std::move(listeners)) {}

  std::string_view key() const override { return "event"; }

  void handle(PluginRequest request) override {
    auto& call = request.call;
    respond_to_call(call, answer(call, request.command));
  }

 private:
  Result<ReplyValue> answer(CommandCall& call, const std::string& command) {
    const std::string& label = call.source.webview_label;
    if (command == "listen") {
      auto event = TRY(read_event_name(call, command));
      auto handler = TRY(read_u32_arg(call, command, "handler"));
      m_listeners->add(label, event, handler);
      // The page's handler number doubles as the event id: listening with handler 7 answers 7, and
      // unlisten must send 7 back as eventId.
      return nlohmann::json(handler);
    }
    if (command == "unlisten") {
      auto event = TRY(read_event_name(call, command));
      auto id = TRY(read_u32_arg(call, command, "eventId"));
      // Removing a listener that is already gone is harmless, as on the page side.
      m_listeners->remove(label, event, id);
      return std::monostate{};
    }
    if (command == "emit") {
      auto event = TRY(read_event_name(call, command));
      // The payload is read before anything is sent, so a bad argument leaves no event behind.
      auto payload = TRY(read_payload(call, command));
      TRY_VOID(send_event(call, event, std::move(payload)));
      return std::monostate{};
    }
    if (command == "emit_to") {
      auto target = TRY(read_target_label(call, command));
      auto event = TRY(read_event_name(call, command));
      auto payload = TRY(read_payload(call, command));
      // There is one web view per window here, so a label names the listeners that would receive it.
      if (m_listeners->has_listener(target, event)) TRY_VOID(send_event(call, event, std::move(payload)));
      return std::monostate{};
    }
    return make_error(command_not_found(call.name));
  }

  std::shared_ptr<EventListeners> m_listeners;
};

}  // namespace

std::unique_ptr<Plugin> event_plugin(std::shared_ptr<EventListeners> listeners) {
  // A null pointer is replaced by a private list, so answer() can use m_listeners without testing
  // it.
  if (!listeners) listeners = std::make_shared<EventListeners>();
  return std::make_unique<EventPlugin>(std::move(listeners));
}

}  // namespace ravlo::shell
