#pragma once
// The built-in "event" command group: the page's listeners, and events sent from the page.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"

namespace ravlo::shell {

/// Which web view listens to which event. Shared by the event group and the window, any thread.
class EventListeners {
 public:
  void add(std::string_view webview_label, std::string_view event, std::uint32_t id);
  /// False when no such listener was registered.
  bool remove(std::string_view webview_label, std::string_view event, std::uint32_t id);
  bool has_listener(std::string_view event) const;
  bool has_listener(std::string_view webview_label, std::string_view event) const;
  /// Forgets every listener of a web view (its page was replaced).
  void clear(std::string_view webview_label);
  std::size_t size() const;

 private:
  struct Entry {
    std::string webview_label;
    std::string event;
    std::uint32_t id;
  };
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

/// Event names: non-empty, letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

/// The group under "plugin:event|": listen, unlisten, emit, emit_to. Events go out through the
/// call's run time (`emit_event`), so a window and a headless driver see them alike.
std::unique_ptr<Plugin> event_plugin(std::shared_ptr<EventListeners> listeners);

}  // namespace ravlo::shell
