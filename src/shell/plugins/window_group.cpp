// The built-in "window" group: queries about the open window and the monitors, answered from GTK.
// Sizes and positions are physical pixels: GTK's logical ones times the scale factor.
#include <fmt/format.h>

#include <cctype>
#include <functional>
#include <map>
#include <string_view>

#include "shell/plugins/window_call.hpp"
#include "shell/plugins/window_groups.hpp"

namespace ravlo::shell {

namespace {

using nlohmann::json;
using window::OpenWindow;

json position_json(int x, int y, int scale) {
  // A braced list of pairs that each start with a string becomes a JSON object, not an array. At
  // scale 2 the logical point (100, 50) gives x 200 and y 100.
  return json{{"x", x * scale}, {"y", y * scale}};
}

json size_json(int width, int height, int scale) {
  return json{{"width", width * scale}, {"height", height * scale}};
}

// Describes one monitor in physical pixels, using that monitor's own scale factor and not the
// window's. A null monitor becomes JSON null, so callers can pass on a failed lookup unchecked.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  // The work area is the part of the geometry left over by panels and docks, so it can be smaller
  // and start at another position.
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  // Both branches of the conditional must have the same type, hence the explicit json around
  // nullptr. A monitor without a model name is reported with a null name.
  return json{{"name", model == nullptr ? json(nullptr) : json(model)},
              {"size", size_json(geometry.width, geometry.height, scale)},
              {"position", position_json(geometry.x, geometry.y, scale)},
              {"scaleFactor", scale},
              {"workArea",
               {{"position", position_json(work_area.x, work_area.y, scale)},
                {"size", size_json(work_area.width, work_area.height, scale)}}}};
}

GdkDisplay* display_of(const OpenWindow& open) {
  return gtk_widget_get_display(GTK_WIDGET(open.window));
}

int scale_of(const OpenWindow& open) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(open.window));
}

// The GdkWindow exists only once the widget is realized. Until then the empty state is returned,
// so has_state answers false for every flag.
GdkWindowState state_of(const OpenWindow& open) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(open.window));
  return gdk_window == nullptr ? GdkWindowState{} : gdk_window_get_state(gdk_window);
}

bool has_state(const OpenWindow& open, GdkWindowState flag) {
  return (state_of(open) & flag) != 0;
}

// Null before the window is realized, which monitor_json turns into a JSON null reply.
GdkMonitor* current_monitor(const OpenWindow& open) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(open.window));
  if (gdk_window == nullptr) return nullptr;
  return gdk_display_get_monitor_at_window(display_of(open), gdk_window);
}

// Null only when the display has no usable monitor at all; the page then receives JSON null.
GdkMonitor* primary_monitor(const OpenWindow& open) {
  GdkDisplay* display = display_of(open);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR's primary output name none: the first one stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// Takes a point in physical pixels and answers with the first monitor that contains it, or with
// null when none does. It needs the call's arguments and can fail, so it stands outside the
// queries() table and handle dispatches it separately.
Result<ReplyValue> monitor_from_point(const CommandCall& call, const OpenWindow& open) {
  const json* x = TRY(read_arg_json(call, "monitor_from_point", "x", Presence::Required));
  const json* y = TRY(read_arg_json(call, "monitor_from_point", "y", Presence::Required));
  // Integers and fractions both pass, but a number written as a string, such as "12", is refused.
  if (!x->is_number()) return make_error(arg_error("monitor_from_point", "x", "expected a number"));
  if (!y->is_number()) return make_error(arg_error("monitor_from_point", "y", "expected a number"));
  double px = x->get<double>();
  double py = y->get<double>();
  GdkDisplay* display = display_of(open);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    // The geometry is scaled up to compare with the physical point. Left and top edges belong to
    // the monitor, right and bottom ones do not, so a point on a shared border matches one side
    // only: with x 0, width 1920 and scale 1, 1919.5 is inside and 1920 is not.
    if (px >= g.x * scale && px < (g.x + g.width) * scale && py >= g.y * scale && py < (g.y + g.height) * scale)
      return json(monitor_json(monitor));
  }
  return json(nullptr);
}

json available_monitors(const OpenWindow& open) {
  GdkDisplay* display = display_of(open);
  // Created as an array explicitly, because a default json is null and would stay null on a
  // display without monitors.
  json monitors = json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return monitors;
}

json cursor_position(const OpenWindow& open) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(open));
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  // These zeros are the answer when the display has no seat or the seat has no pointer.
  int x = 0;
  int y = 0;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  // The scale is the window's, whichever monitor the pointer is on.
  return position_json(x, y, scale_of(open));
}

// Before the window is realized there is no frame: the requested position and size stand in.
json inner_position(const OpenWindow& open) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(open.window));
  int x = 0;
  int y = 0;
  if (gdk_window != nullptr) {
    // The origin is that of the GdkWindow in root coordinates, while outer_position uses the frame
    // that the window manager draws around it.
    gdk_window_get_origin(gdk_window, &x, &y);
  } else {
    gtk_window_get_position(open.window, &x, &y);
  }
  return position_json(x, y, scale_of(open));
}

json outer_position(const OpenWindow& open) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(open.window));
  // Without a GdkWindow there are no frame extents, so the inner and outer positions are then
  // equal.
  if (gdk_window == nullptr) return inner_position(open);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  return position_json(frame.x, frame.y, scale_of(open));
}

json inner_size(const OpenWindow& open) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(open.window));
  int width = 0;
  int height = 0;
  if (gdk_window != nullptr) {
    width = gdk_window_get_width(gdk_window);
    height = gdk_window_get_height(gdk_window);
  } else {
    gtk_window_get_size(open.window, &width, &height);
  }
  return size_json(width, height, scale_of(open));
}

json outer_size(const OpenWindow& open) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(open.window));
  // Same fallback as in outer_position: before realization the outer size equals the inner one.
  if (gdk_window == nullptr) return inner_size(open);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  return size_json(frame.width, frame.height, scale_of(open));
}

// GTK 3 knows only the settings' dark preference and the theme's name.
std::string theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get returns a newly allocated copy of the theme name, which is why it is freed below
  // once copied. The final nullptr ends the variable argument list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme_name = name == nullptr ? std::string() : std::string(name);
  g_free(name);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : theme_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Either source is enough. "Adwaita-dark" and "Adwaita:dark" both count as dark once lowercased,
  // even with the preference off.
  bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

// Replies null whether or not anything changed. A window that is not maximizable is left alone in
// both directions, so it is not unmaximized here either.
json toggle_maximize(const OpenWindow& open) {
  if (!open.maximizable) return nullptr;
  if (gtk_window_is_maximized(open.window)) {
    gtk_window_unmaximize(open.window);
  } else {
    gtk_window_maximize(open.window);
  }
  return nullptr;
}

using Query = std::function<json(const OpenWindow&)>;

// Maps each command name to its answer. The table is built on first use and only read afterwards;
// its string_view keys point at literals, which live as long as the program. A new query that
// needs nothing but the window takes just one entry here.
const std::map<std::string_view, Query>& queries() {
  static const std::map<std::string_view, Query> table = {
      {"available_monitors", available_monitors},
      {"current_monitor", [](const OpenWindow& w) { return monitor_json(current_monitor(w)); }},
      {"cursor_position", cursor_position},
      {"get_all_windows", [](const OpenWindow& w) { return json::array({w.window_label}); }},
      {"inner_position", inner_position},
      {"inner_size", inner_size},
      {"internal_toggle_maximize", toggle_maximize},
      {"is_always_on_top", [](const OpenWindow& w) { return json(has_state(w, GDK_WINDOW_STATE_ABOVE)); }},
      {"is_closable", [](const OpenWindow& w) { return json(gtk_window_get_deletable(w.window) != FALSE); }},
      {"is_decorated", [](const OpenWindow& w) { return json(gtk_window_get_decorated(w.window) != FALSE); }},
      {"is_enabled", [](const OpenWindow& w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != FALSE); }},
      {"is_focused", [](const OpenWindow& w) { return json(gtk_window_is_active(w.window) != FALSE); }},
      {"is_fullscreen", [](const OpenWindow& w) { return json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"is_maximizable", [](const OpenWindow& w) { return json(w.maximizable); }},
      {"is_maximized", [](const OpenWindow& w) { return json(gtk_window_is_maximized(w.window) != FALSE); }},
      {"is_minimizable", [](const OpenWindow& w) { return json(w.minimizable); }},
      {"is_minimized", [](const OpenWindow& w) { return json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
      {"is_resizable", [](const OpenWindow& w) { return json(w.resizable); }},
      {"is_visible", [](const OpenWindow& w) { return json(gtk_widget_is_visible(GTK_WIDGET(w.window)) != FALSE); }},
      {"primary_monitor", [](const OpenWindow& w) { return monitor_json(primary_monitor(w)); }},
      {"outer_position", outer_position},
      {"outer_size", outer_size},
      {"scale_factor", [](const OpenWindow& w) { return json(scale_of(w)); }},
      {"theme", [](const OpenWindow&) { return json(theme()); }},
      {"title",
       [](const OpenWindow& w) {
         // GTK returns null for a window whose title was never set; the page gets an empty string
         // instead.
         const char* title = gtk_window_get_title(w.window);
         return json(title == nullptr ? "" : title);
       }},
  };
  return table;
}

class WindowGroup final : public Plugin {
 public:
  std::string_view key() const override { return "window"; }
  void handle(PluginRequest request) override {
    const std::string& command = request.command;
    // Checked before going to the main thread, so an unknown command gets its own error even when
    // no window is open. It also guarantees that the at() lookup below finds its entry.
    bool known = command == "monitor_from_point" || queries().contains(command);
    if (!known) return respond_to_call(request.call, make_error(command_not_found(request.call.name)));
    // The answer may run after handle has returned and `request` is gone, so the lambda captures
    // its own copy of the command string, not the reference.
    answer_from_window(std::move(request.call),
                       [command](const CommandCall& call, const OpenWindow& open) -> Result<ReplyValue> {
                         // A label that names another window ends the call with an error before
                         // any query runs, which matters for internal_toggle_maximize because it
                         // changes the window.
                         TRY_VOID(check_label(call, command, open.window_label));
                         if (command == "monitor_from_point") return monitor_from_point(call, open);
                         return queries().at(command)(open);
                       });
  }
};

}  // namespace

std::unique_ptr<Plugin> window_group() {
  return std::make_unique<WindowGroup>();
}

}  // namespace ravlo::shell
