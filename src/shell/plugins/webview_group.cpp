// The built-in "webview" group: the one web view's labels, place and size, and its inspector.
#include "shell/plugins/window_call.hpp"
#include "shell/plugins/window_groups.hpp"

namespace ravlo::shell {

namespace {

using nlohmann::json;
using window::OpenWindow;

// Flags attached to the inspector object itself under these keys. Any non-null value means set,
// and storing null clears the flag.
constexpr const char* inspector_shown_key = "ravlo-inspector-shown";
constexpr const char* inspector_watched_key = "ravlo-inspector-watched";

int scale_of(const OpenWindow& open) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(open.view));
}

// Inside the window's client area, in physical pixels.
json webview_position(const OpenWindow& open) {
  int x = 0;
  int y = 0;
  // Maps the view's top left corner into the window's coordinates. GTK reports failure while the
  // widgets are not realized, and the position then falls back to 0, 0.
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(open.view), GTK_WIDGET(open.window), 0, 0, &x, &y)) x = y = 0;
  int scale = scale_of(open);
  // GTK works in logical pixels: a view 40 below the window's top at scale 2 is reported with y
  // 80.
  return json{{"x", x * scale}, {"y", y * scale}};
}

json webview_size(const OpenWindow& open) {
  int scale = scale_of(open);
  return json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(open.view)) * scale},
              {"height", gtk_widget_get_allocated_height(GTK_WIDGET(open.view)) * scale}};
}

// Needs the developer extras setting; without it the call fails and the inspector is not touched.
// Otherwise the shown flag decides between closing and showing.
Result<ReplyValue> toggle_devtools(const OpenWindow& open) {
  WebKitSettings* settings = webkit_web_view_get_settings(open.view);
  if (!webkit_settings_get_enable_developer_extras(settings))
    return make_error("the developer tools are turned off for this web view");
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(open.view);
  // The inspector opens asynchronously, so its own web view may not exist yet right after a show:
  // keep the state ourselves, and forget it when the user closes the inspector.
  if (g_object_get_data(G_OBJECT(inspector), inspector_shown_key) != nullptr) {
    webkit_web_inspector_close(inspector);
    g_object_set_data(G_OBJECT(inspector), inspector_shown_key, nullptr);
    return std::monostate{};
  }
  // This flag is never cleared, so the "closed" handler is connected once per inspector and not
  // again on each show.
  if (g_object_get_data(G_OBJECT(inspector), inspector_watched_key) == nullptr) {
    g_object_set_data(G_OBJECT(inspector), inspector_watched_key, GINT_TO_POINTER(1));
    g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector* closed, gpointer) {
                       g_object_set_data(G_OBJECT(closed), inspector_shown_key, nullptr);
                     }),
                     nullptr);
  }
  // Set before the show, so that a second toggle closes the inspector even if it has not appeared
  // yet.
  g_object_set_data(G_OBJECT(inspector), inspector_shown_key, GINT_TO_POINTER(1));
  webkit_web_inspector_show(inspector);
  return std::monostate{};
}

class WebviewGroup final : public Plugin {
 public:
  std::string_view key() const override { return "webview"; }
  void handle(PluginRequest request) override {
    const std::string& command = request.command;
    // Names are checked before anything goes to the main thread, so an unknown command gets its
    // own error even when no window is open.
    if (command != "get_all_webviews" && command != "internal_toggle_devtools" && command != "webview_position" &&
        command != "webview_size")
      return respond_to_call(request.call, make_error(command_not_found(request.call.name)));
    // The command is captured by copy because the answer may run after the request is gone.
    answer_from_window(
        std::move(request.call), [command](const CommandCall& call, const OpenWindow& open) -> Result<ReplyValue> {
          // Answered ahead of the label check: the list covers the one view whatever label was
          // sent.
          if (command == "get_all_webviews")
            return json::array({json{{"label", open.webview_label}, {"windowLabel", open.window_label}}});
          TRY_VOID(check_label(call, command, open.webview_label));
          if (command == "webview_position") return webview_position(open);
          if (command == "webview_size") return webview_size(open);
          // Only "internal_toggle_devtools" is left here, as handle let no other name through.
          return toggle_devtools(open);
        });
  }
};

}  // namespace

std::unique_ptr<Plugin> webview_group() {
  return std::make_unique<WebviewGroup>();
}

}  // namespace ravlo::shell
