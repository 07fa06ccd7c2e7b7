// The GTK 3 + WebKitGTK 4.1 window: one window per created WindowSpec (here exactly one), the
// content scheme for the embedded assets and the IPC scheme that carries the page's calls.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "shell/assets.hpp"
#include "shell/json_text.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/router.hpp"
#include "shell/runtime.hpp"
#include "shell/window/backend.hpp"
#include "shell/window/call_order.hpp"
#include "shell/window/drop.hpp"
#include "shell/window/frame_road.hpp"
#include "shell/window/handles.hpp"
#include "shell/window/main_thread.hpp"

namespace ravlo::shell::window {

namespace {

constexpr const char* content_scheme = "ravlo";
constexpr const char* ipc_scheme = "ravlo-ipc";
constexpr const char* key_header = "Ravlo-Invoke-Key";
constexpr const char* body_header = "Ravlo-Body";
constexpr const char* length_header = "Ravlo-Body-Length";
// Large bodies come in parts (one request each, sent side by side), then the call names the upload.
// WebKit carries a few MiB per request far faster per byte than one big body.
constexpr const char* upload_header = "Ravlo-Upload";
constexpr const char* part_offset_header = "Ravlo-Part-Offset";
constexpr const char* upload_drop_header = "Ravlo-Upload-Drop";
// The page's number (as the page-process extension counts them) when the upload came over its socket.
constexpr const char* upload_page_header = "Ravlo-Upload-Page";
// "<page>/<place>": where the call stands in its page's order of calls.
constexpr const char* order_header = "Ravlo-Call-Order";
// The page's script answered the call itself, so it never came: its place is given up.
constexpr const char* skip_header = "Ravlo-Call-Skip";
// A single body's declared length reserves at most this much before its bytes arrive.
constexpr std::size_t max_presized_body = 16 << 20;
// JSON bodies from this size on are parsed on a worker thread.
constexpr std::size_t parse_on_worker_bytes = 1 << 20;

// RAVLO_IPC_TIMING=1 prints, per call, where its time went on the native side (stderr).
bool ipc_timing() {
  static const bool enabled = std::getenv("RAVLO_IPC_TIMING") != nullptr;
  return enabled;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

GQuark ipc_error_quark() {
  return g_quark_from_static_string("ravlo-ipc-error");
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(ipc_error_quark(), 1, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Hands `body` to WebKit without a copy: the stream owns the buffer.
template <class Buffer>
GInputStream* stream_of(Buffer body, gsize& length) {
  auto* owned = new Buffer(std::move(body));
  length = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Buffer*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

template <class Buffer>
void finish_with_body(WebKitURISchemeRequest* request, int status, const char* content_type, Buffer body,
                      const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  gsize length = 0;
  GInputStream* stream = stream_of(std::move(body), length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string header_value(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value == nullptr ? std::string() : std::string(value);
}

// Request bodies come as a stream without a Content-Length; the bridge sends the length in its own
// header so the body is read straight into one buffer of the right size (no regrowth, no copy).
template <class Buffer>
Result<Buffer> read_body(WebKitURISchemeRequest* request, std::size_t& reads) {
  // Checked before anything is read, so a huge claim costs no memory.
  auto expected = declared_body_length(header_value(request, length_header));
  if (!expected) return make_error(std::move(expected.error()));
  Buffer body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  // The claim sizes the buffer only up to what one part may carry: a body that really is longer
  // grows it as it arrives, so a false claim costs no memory.
  body.resize(std::min(*expected, max_presized_body));
  std::size_t used = 0;
  for (;;) {
    // A body longer than it declared grows the buffer, but never past the limit.
    if (used == body.size()) {
      if (used > max_call_body) {
        g_object_unref(stream);
        return make_error(fmt::format("call refused: its body is above the limit of {} bytes", max_call_body));
      }
      body.resize(std::min(std::max<std::size_t>(2 * body.size(), 64 * 1024), max_call_body + 1));
    }
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, body.data() + used, body.size() - used, nullptr, &error);
    if (n < 0) {
      std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      g_object_unref(stream);
      return make_error(fmt::format("unable to read the call's body: {}", message));
    }
    ++reads;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  g_object_unref(stream);
  body.resize(used);
  return body;
}

std::optional<std::size_t> size_header(WebKitURISchemeRequest* request, const char* name) {
  auto text = header_value(request, name);
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<std::size_t>(std::stoull(text));
}

// Reads the request's whole body into `room` bytes at `out`; more data than that is an error.
Result<std::size_t> read_body_into(WebKitURISchemeRequest* request, char* out, std::size_t room) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return std::size_t{0};
  std::size_t used = 0;
  char spare = 0;
  for (;;) {
    GError* error = nullptr;
    // With the room used up, one more byte tells a body that fits from one that is too long.
    bool full = used == room;
    gssize n = g_input_stream_read(stream, full ? &spare : out + used, full ? 1 : room - used, nullptr, &error);
    if (n < 0) {
      std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      g_object_unref(stream);
      return make_error(fmt::format("unable to read the call's body: {}", message));
    }
    if (n == 0) break;
    if (full) {
      g_object_unref(stream);
      return make_error("a part of the call's body runs past its declared length");
    }
    used += static_cast<std::size_t>(n);
  }
  g_object_unref(stream);
  return used;
}

// A body arriving in parts: `received` counts the bytes written so far.
struct Upload {
  std::string text;  // for "json" bodies
  Bytes bytes;       // for "bytes" bodies
  bool binary = false;
  std::size_t total = 0;
  std::size_t received = 0;
  std::map<std::size_t, std::size_t> pieces;  // offset -> end of each part received
  UploadBudget::Hold hold;                    // counted together with the socket's uploads
  // Parts that never overlap and add up to the total cover every byte, none left unwritten.
  bool add_piece(std::size_t offset, std::size_t end) {
    auto next = pieces.lower_bound(offset);
    if (next != pieces.end() && next->first < end) return false;
    if (next != pieces.begin() && std::prev(next)->second > offset) return false;
    if (end > offset) pieces.emplace(offset, end);
    received += end - offset;
    return true;
  }
  char* data() { return binary ? reinterpret_cast<char*>(bytes.data()) : text.data(); }
};

// A request waiting for its answer. The last owner finishes it (with an error if nothing answered,
// so the page's promise settles) and drops the reference, always on the main thread.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  std::string allow_origin;
  std::shared_ptr<std::atomic<bool>> alive;
  bool finished = false;
  std::chrono::steady_clock::time_point started{};
  std::string timing;  // filled only when timing is on
};

std::shared_ptr<PendingRequest> hold_request(WebKitURISchemeRequest* request, std::string allow_origin,
                                             std::shared_ptr<std::atomic<bool>> alive) {
  g_object_ref(request);
  return std::shared_ptr<PendingRequest>(new PendingRequest{request, std::move(allow_origin), std::move(alive)},
                                         [](PendingRequest* pending) {
                                           run_on_main([pending] {
                                             if (!pending->finished && *pending->alive)
                                               finish_with_error(pending->request, "the call was dropped unanswered");
                                             g_object_unref(pending->request);
                                             delete pending;
                                           });
                                         });
}

void finish_answer(PendingRequest& pending, Answer answer) {
  if (pending.finished || !*pending.alive) return;
  pending.finished = true;
  const char* type = answer.binary ? "application/octet-stream" : "application/json";
  finish_with_body(pending.request, answer.ok ? 200 : 400, type, std::move(answer.body),
                   {{"Access-Control-Allow-Origin", pending.allow_origin}, {"Cache-Control", "no-store"}});
  if (!pending.timing.empty())
    std::fprintf(stderr, "ravlo-ipc-timing: %s answered_ms=%.2f\n", pending.timing.c_str(), ms_since(pending.started));
}

struct MonitorArea {
  GdkRectangle work_area{};
  bool found = false;
};

MonitorArea work_area_for(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  MonitorArea area;
  if (monitor == nullptr) return area;
  gdk_monitor_get_workarea(monitor, &area.work_area);
  area.found = true;
  return area;
}

class WindowApp {
 public:
  WindowApp(AppBuilder builder, ApplicationContext context, std::string key)
      : m_context(std::move(context)), m_key(std::move(key)) {
    m_runtime = Runtime::create();
    auto handler = std::move(builder).take_handler();
    auto plugins = std::move(builder).take_plugins();
    plugins.push_back(event_plugin(m_listeners));
    for (auto& plugin : builtin_plugins(m_context)) plugins.push_back(std::move(plugin));
    m_router = std::make_unique<Router>(m_context.permission_authority, std::move(plugins), std::move(handler));
  }

  ~WindowApp() {
    *m_alive = false;
    set_open_window(std::nullopt);
    if (m_refit_source != 0) g_source_remove(m_refit_source);
    m_runtime->shutdown();
    if (m_window != nullptr) gtk_widget_destroy(m_window);
  }

  Result<void> run() {
    const WindowSpec* spec = nullptr;
    for (const auto& window : m_context.settings.app.windows) {
      if (window.create) {
        spec = &window;
        break;
      }
    }
    if (spec == nullptr) return make_error("the configuration has no window to create");
    m_spec = *spec;

    create_web_view();
    create_window();
    install_event_sink();
    set_open_window(OpenWindow{GTK_WINDOW(m_window), m_view, m_spec.label, m_webview_label, m_spec.maximizable,
                               m_spec.minimizable, m_spec.resizable});

    webkit_web_view_load_uri(m_view, page_uri().c_str());
    if (m_spec.visible) gtk_widget_show_all(m_window);
    gtk_main();
    return {};
  }

 private:
  std::string page_uri() const {
    const std::string& url = m_spec.url;
    if (url.find("://") != std::string::npos) return url;
    std::string path = url.starts_with('/') ? url : "/" + url;
    return std::string(content_origin) + path;
  }

  void create_web_view() {
    WebKitWebContext* web_context = webkit_web_context_new();
    if (auto attached = m_road.attach(web_context); !attached)
      std::fprintf(stderr, "ravlo: %s; large bodies take the slower road\n", attached.error().c_str());
    webkit_web_context_register_uri_scheme(web_context, content_scheme, &WindowApp::on_content_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, ipc_scheme, &WindowApp::on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, content_scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_top_frame_script(content, bridge_script_with_key(m_key, m_road.function_name()));
    if (m_context.extra_scripts) {
      for (const auto& script : *m_context.extra_scripts) add_top_frame_script(content, script);
    }

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web_context);

    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, m_spec.devtools.value_or(false));
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    if (m_spec.user_agent) webkit_settings_set_user_agent(settings, m_spec.user_agent->c_str());
    // Without a GPU, GL compositing and canvas drawing run on a software rasteriser: many threads
    // busy for every repaint, slow pixel reads for the export, and crashes seen under load.
    if (!has_gpu_render_node())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(m_view, "load-changed", G_CALLBACK(&WindowApp::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&WindowApp::on_web_process_terminated), this);
    if (m_spec.drag_drop_enabled) take_file_drops(m_view, m_runtime);
  }

  // A page whose process died would leave an empty window that answers nothing: load it anew.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "ravlo: the page's process %s; reloading it\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "ended unexpectedly");
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  }

  static bool has_gpu_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }

  static void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  void create_window() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_spec.title.c_str());
    auto fitted = restored_size_for(work_area_for(m_window), 0, 0);
    gtk_window_set_default_size(window, fitted.width, fitted.height);
    // GTK pins a non-resizable window's minimum size to its maximum, and window managers then offer
    // no maximize (openbox) or keep a size larger than the screen: the window stays resizable for
    // them, and the shell puts its size back after a drag of its edges (keep_restored_size).
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_deletable(window, m_spec.closable);
    gtk_window_set_decorated(window, m_spec.decorations);
    gtk_window_set_keep_above(window, m_spec.always_on_top);
    gtk_window_set_keep_below(window, m_spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, m_spec.skip_taskbar);
    gtk_window_set_focus_on_map(window, m_spec.focus);
    if (m_spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (m_spec.x && m_spec.y) gtk_window_move(window, static_cast<int>(*m_spec.x), static_cast<int>(*m_spec.y));
    if (m_context.window_icon && m_context.window_icon->rgba != nullptr) {
      const Icon& icon = *m_context.window_icon;
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                   static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
    if (m_spec.maximized) gtk_window_maximize(window);
    if (!m_spec.resizable) {
      g_signal_connect(m_window, "window-state-event", G_CALLBACK(&WindowApp::on_window_state), this);
      g_signal_connect(m_window, "configure-event", G_CALLBACK(&WindowApp::on_configure), this);
    }
    if (m_spec.fullscreen) gtk_window_fullscreen(window);
    // Until the page paints, the view and the window behind it show the page's background
    // (--color-ui-bg in the style sheet) instead of white, so the window does not flash.
    const GdkRGBA page_background{0x14 / 255.0, 0x1b / 255.0, 0x1e / 255.0, 1.0};
    webkit_web_view_set_background_color(m_view, &page_background);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #141b1e; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(&WindowApp::on_destroy), this);
  }

  void install_event_sink() {
    m_runtime->add_event_sink([alive = m_alive, listeners = m_listeners, view = m_view](
                                  std::string_view name, const std::string& payload_json) {
      if (!*alive || !listeners->has_listener(name)) return;
      post_to_main([alive, view, script = event_delivery_script(name, payload_json)] {
        if (!*alive) return;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      });
    });
  }

  // The size the window has when not maximized: the configured one where its frame fits the work
  // area of the monitor, else as much as fits. `extra_*` is what the frame adds to the client.
  GdkRectangle restored_size_for(const MonitorArea& area, int extra_width, int extra_height) const {
    int width = static_cast<int>(m_spec.width), height = static_cast<int>(m_spec.height);
    if (area.found) {
      width = std::clamp(area.work_area.width - extra_width, 1, width);
      height = std::clamp(area.work_area.height - extra_height, 1, height);
    }
    return GdkRectangle{0, 0, width, height};
  }

  /// When not maximized, gives the window its restored size and brings its frame inside the work
  /// area; true when nothing was left to change.
  bool keep_restored_size() {
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    if (gdk_window == nullptr) return true;
    auto state = gdk_window_get_state(gdk_window);
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return true;
    auto area = work_area_for(m_window);
    if (!area.found) return true;
    // The frame (title bar and borders) is the window manager's; the client gets the rest.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int width = gdk_window_get_width(gdk_window);
    int height = gdk_window_get_height(gdk_window);
    int extra_width = std::max(0, frame.width - width), extra_height = std::max(0, frame.height - height);
    auto want = restored_size_for(area, extra_width, extra_height);
    const GdkRectangle& work = area.work_area;
    int x = std::clamp(frame.x, work.x, std::max(work.x, work.x + work.width - want.width - extra_width));
    int y = std::clamp(frame.y, work.y, std::max(work.y, work.y + work.height - want.height - extra_height));
    bool sized = want.width == width && want.height == height;
    // The frame is brought inside after a change of state or of size; where the user moves it is
    // left alone.
    if (!sized) m_place_pending = true;
    bool placed = !m_place_pending || (x == frame.x && y == frame.y);
    if (sized && placed) {
      m_fit_attempts = 0;
      m_place_pending = false;
      return true;
    }
    if (m_fit_attempts >= max_fit_attempts) return true;  // the window manager will not have it: stop
    ++m_fit_attempts;
    if (!sized) gtk_window_resize(GTK_WINDOW(m_window), want.width, want.height);
    if (!placed) gtk_window_move(GTK_WINDOW(m_window), x, y);
    return false;
  }

  // The window manager sends configure events while it settles a change (and while the user drags
  // an edge); the size is checked once they have stopped for a moment.
  void schedule_refit() {
    if (m_refit_source != 0) g_source_remove(m_refit_source);
    m_refit_source = g_timeout_add(refit_interval_ms, &WindowApp::on_refit_timer, this);
  }

  static gboolean on_refit_timer(gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    app->m_refit_source = 0;
    if (!app->keep_restored_size()) app->schedule_refit();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    constexpr auto placing = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_WITHDRAWN;
    if (event->changed_mask & placing) {
      app->m_fit_attempts = 0;
      app->m_place_pending = true;
    }
    app->schedule_refit();
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    app->schedule_refit();
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    *app->m_alive = false;
    set_open_window(std::nullopt);
    app->m_window = nullptr;
    if (app->m_refit_source != 0) g_source_remove(app->m_refit_source);
    app->m_refit_source = 0;
    gtk_main_quit();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document has no listeners yet; the old page's ones would only waste deliveries.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* app = static_cast<WindowApp*>(self);
    app->m_listeners->clear(m_webview_label);
    app->m_uploads.clear();
    app->m_order.forget_pages();
  }

  static void on_content_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    auto response = serve_asset(app->m_context, webkit_uri_scheme_request_get_uri(request));
    std::string type(response.header("Content-Type"));
    if (type.empty()) type = "application/octet-stream";
    std::erase_if(response.headers, [](const auto& header) { return header.first == "Content-Type"; });
    finish_with_body(request, response.status, type.c_str(), std::move(response.body), response.headers);
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<WindowApp*>(self)->handle_ipc(request);
  }

  void handle_ipc(WebKitURISchemeRequest* request) {
    const auto started = std::chrono::steady_clock::now();
    auto origin = header_value(request, "Origin");
    std::string allow_origin = origin.empty() ? "*" : origin;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string_view method_name = method == nullptr ? "GET" : method;
    if (method_name == "OPTIONS") {
      finish_with_body(
          request, 204, "text/plain", std::string(),
          {{"Access-Control-Allow-Origin", allow_origin},
           {"Access-Control-Allow-Methods", "POST"},
           // Asked once: otherwise a streamed export repeats the question every few seconds.
           {"Access-Control-Max-Age", "600"},
           {"Access-Control-Allow-Headers",
            "Content-Type, Ravlo-Invoke-Key, Ravlo-Body, Ravlo-Body-Length, Ravlo-Upload, "
            "Ravlo-Part-Offset, Ravlo-Upload-Drop, Ravlo-Upload-Page, Ravlo-Call-Order, Ravlo-Call-Skip"}});
      return;
    }

    const char* path = webkit_uri_scheme_request_get_path(request);
    char* decoded = g_uri_unescape_string(path == nullptr ? "" : (path[0] == '/' ? path + 1 : path), nullptr);
    std::string command = decoded == nullptr ? std::string() : std::string(decoded);
    g_free(decoded);

    // Never log the key itself, only that the call lacked it.
    if (header_value(request, key_header) != m_key) {
      // The key may stand where the command goes; the log gets a mark in its place.
      std::string named = command;
      for (auto at = named.find(m_key); at != std::string::npos; at = named.find(m_key, at))
        named.replace(at, m_key.size(), "<key>");
      std::fprintf(stderr, "ravlo: dropped a call to %s without a valid invocation key\n",
                   json_text_for_log(named).c_str());
      finish_with_error(request, "call refused");
      return;
    }
    if (method_name != "POST" || command.empty()) {
      finish_with_body(request, 400, "application/json",
                       json_text::string_text("calls are POST requests naming a command"),
                       {{"Access-Control-Allow-Origin", allow_origin}, {"Cache-Control", "no-store"}});
      return;
    }

    if (!header_value(request, skip_header).empty()) {
      if (auto order = header_value(request, order_header); !order.empty()) {
        if (auto place = take_place(order)) m_order.give_up(*place);
      }
      finish_with_body(request, 204, "text/plain", std::string(),
                       {{"Access-Control-Allow-Origin", allow_origin}, {"Cache-Control", "no-store"}});
      return;
    }

    auto upload_id = header_value(request, upload_header);
    if (!upload_id.empty() && !header_value(request, part_offset_header).empty()) {
      receive_part(request, upload_id, allow_origin);
      return;
    }

    // The page gave up on the call (an earlier one failed): forget its body and answer nothing; the
    // calls after it in the page's order go on.
    if (!upload_id.empty() && !header_value(request, upload_drop_header).empty()) {
      m_uploads.erase(upload_id);
      if (auto socket = socket_upload_of(request, upload_id); socket && m_road.channel() != nullptr)
        m_road.channel()->uploads().drop(socket->first, socket->second);
      if (auto order = header_value(request, order_header); !order.empty()) {
        if (auto place = take_place(order)) m_order.give_up(*place);
      }
      finish_with_body(request, 204, "text/plain", std::string(),
                       {{"Access-Control-Allow-Origin", allow_origin}, {"Cache-Control", "no-store"}});
      return;
    }

    // The call's place is taken before anything else can fail, so a call that fails gives it up
    // and never holds the ones after it.
    auto place = take_place(header_value(request, order_header));
    if (!place) {
      finish_with_body(request, 400, "application/json", json_text::string_text(place.error()),
                       {{"Access-Control-Allow-Origin", allow_origin}, {"Cache-Control", "no-store"}});
      return;
    }

    auto pending = hold_request(request, allow_origin, m_alive);
    pending->started = started;
    AnswerChannel channel([pending](Answer answer) {
      run_on_main([pending, answer = std::move(answer)]() mutable { finish_answer(*pending, std::move(answer)); });
    });
    auto refuse = [&](const std::string& error) {
      m_order.give_up(*place);
      channel.send(Answer{false, json_text::string_text(error)});
    };

    // The body as it came: JSON text to parse, or raw bytes.
    std::string text;
    Bytes bytes;
    bool binary = false;
    std::size_t reads = 0;
    double read_ms = 0;
    auto source = call_source(origin);
    if (auto socket = socket_upload_of(request, upload_id)) {
      // Its parts came over the page process's socket; the last may still be on its way, and its
      // arguments are read as soon as it is whole, most often before this call came.
      if (m_road.channel() == nullptr) return refuse("the call's body did not arrive whole");
      auto call = std::make_shared<IncomingCall>(
          IncomingCall{std::move(command), std::move(source), std::move(channel), pending, 0, 0, 0});
      m_road.channel()->take(socket->first, socket->second,
                             [this, alive = m_alive, call, place = *place](Result<TakenBody> body) {
                               auto taken = std::make_shared<Result<TakenBody>>(std::move(body));
                               post_to_main([this, alive, call, place, taken] {
                                 if (!*alive) return;
                                 if (!*taken) {
                                   m_order.give_up(place);
                                   call->channel.send(Answer{false, json_text::string_text(taken->error())});
                                   return;
                                 }
                                 call->body_bytes = (*taken)->length;
                                 call->read_ms = ms_since(call->pending->started);
                                 if (ipc_timing())
                                   std::fprintf(stderr, "ravlo-ipc-timing: channel bytes=%zu wait_ms=%.2f\n",
                                                call->body_bytes, call->read_ms);
                                 auto args = std::make_shared<Result<CallArgs>>(std::move((*taken)->args));
                                 m_order.ready(place, [this, call, args] { deliver(*call, std::move(*args)); });
                               });
                             });
      return;
    }
    if (!upload_id.empty()) {
      auto node = m_uploads.extract(upload_id);
      if (node.empty() || node.mapped().received != node.mapped().total)
        return refuse("the call's body did not arrive whole");
      Upload& upload = node.mapped();
      binary = upload.binary;
      text = std::move(upload.text);
      bytes = std::move(upload.bytes);
    } else if (header_value(request, body_header) == "bytes") {
      auto body = read_body<Bytes>(request, reads);
      if (!body) return refuse(body.error());
      binary = true;
      bytes = std::move(*body);
    } else {
      auto body = read_body<std::string>(request, reads);
      if (!body) return refuse(body.error());
      text = std::move(*body);
    }
    read_ms = ms_since(started);

    auto call =
        std::make_shared<IncomingCall>(IncomingCall{std::move(command), std::move(source), std::move(channel), pending,
                                                    binary ? bytes.size() : text.size(), reads, read_ms});
    if (binary || text.size() < parse_on_worker_bytes) {
      auto args = std::make_shared<Result<CallArgs>>(binary ? CallArgs::from_bytes(std::move(bytes))
                                                            : CallArgs::parse(std::move(text)));
      m_order.ready(*place, [this, call, args] { deliver(*call, std::move(*args)); });
      return;
    }
    // Parsing a frame's text takes milliseconds: a worker does it so the main thread goes on taking
    // the parts of the next call meanwhile. The call is delivered on the main thread in its turn.
    asio::post(m_runtime->io(), [this, alive = m_alive, call, place = *place, text = std::move(text)]() mutable {
      auto parsed = std::make_shared<Result<CallArgs>>(CallArgs::parse(std::move(text)));
      post_to_main([this, alive, call, place, parsed] {
        if (*alive) m_order.ready(place, [this, call, parsed] { deliver(*call, std::move(*parsed)); });
      });
    });
  }

  CallSource call_source(const std::string& origin) const {
    CallSource source;
    source.window_label = m_spec.label;
    source.webview_label = m_webview_label;
    const char* page = webkit_web_view_get_uri(m_view);
    std::string page_url = page == nullptr ? std::string("about:blank") : std::string(page);
    if (!is_own_content(page_url)) {
      source.remote_url = page_url;
    } else if (!origin.empty() && !is_own_content(origin)) {
      // A frame inside our page may hold another origin's document: its calls are remote.
      source.remote_url = origin;
    }
    return source;
  }

  // The page's and the upload's numbers of a call whose body came over the socket; an upload
  // number that is not one names no upload (0), so its call fails as one whose body is missing.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> socket_upload_of(WebKitURISchemeRequest* request,
                                                                                 const std::string& upload_id) {
    auto page = size_header(request, upload_page_header);
    if (upload_id.empty() || !page) return std::nullopt;
    std::uint64_t upload = 0;
    auto [end, ec] = std::from_chars(upload_id.data(), upload_id.data() + upload_id.size(), upload);
    if (ec != std::errc() || end != upload_id.data() + upload_id.size()) upload = 0;
    return std::pair<std::uint64_t, std::uint64_t>{*page, upload};
  }

  Result<CallOrder::Ticket> take_place(std::string_view order) {
    auto [page, position] = TRY(parse_call_order(order));
    return m_order.take(page, position);
  }

  // A call whose body has been read, waiting for its arguments.
  struct IncomingCall {
    std::string command;
    CallSource source;
    AnswerChannel channel;
    std::shared_ptr<PendingRequest> pending;
    std::size_t body_bytes = 0;
    std::size_t reads = 0;
    double read_ms = 0;
  };

  void deliver(IncomingCall& call, Result<CallArgs> args) {
    if (!args) {
      call.channel.send(Answer{false, json_text::string_text(args.error())});
      return;
    }
    if (ipc_timing())
      call.pending->timing =
          fmt::format("{} bytes={} reads={} read_ms={:.2f} parsed_ms={:.2f}", json_text_for_log(call.command),
                      call.body_bytes, call.reads, call.read_ms, ms_since(call.pending->started));
    m_router->deliver(CommandCall{std::move(call.command), std::move(*args), m_runtime, std::move(call.source),
                                  std::move(call.channel), nullptr});
  }

  // Copies one part of an upload into its buffer and answers at once; the call itself comes later.
  void receive_part(WebKitURISchemeRequest* request, const std::string& id, const std::string& allow_origin) {
    const auto started = std::chrono::steady_clock::now();
    auto refuse = [&](const std::string& message) {
      m_uploads.erase(id);
      finish_with_body(request, 400, "application/json", json_text::string_text(message),
                       {{"Access-Control-Allow-Origin", allow_origin}, {"Cache-Control", "no-store"}});
    };
    auto total = declared_body_length(header_value(request, length_header));
    if (!total) return refuse(total.error());
    auto offset = size_header(request, part_offset_header);
    if (!offset || *offset > *total) return refuse("a part of the call's body has no valid place");
    auto found = m_uploads.find(id);
    if (found == m_uploads.end()) {
      // Open uploads of both roads together stay within the bounds.
      auto hold = UploadBudget::reserve(m_budget, *total);
      if (!hold) return refuse(hold.error());
      Upload upload;
      upload.hold = std::move(*hold);
      upload.binary = header_value(request, body_header) == "bytes";
      upload.total = *total;
      // Every byte gets written by the parts, so the text is not cleared first. (The size is given
      // back explicitly: this library's version hands the operation the new capacity, not the size.)
      if (upload.binary)
        upload.bytes.resize(*total);
      else
        upload.text.resize_and_overwrite(*total, [size = *total](char*, std::size_t) { return size; });
      found = m_uploads.emplace(id, std::move(upload)).first;
    }
    Upload& upload = found->second;
    if (upload.total != *total) return refuse("the parts of the call's body disagree on its length");
    auto got = read_body_into(request, upload.data() + *offset, upload.total - *offset);
    if (!got) return refuse(got.error());
    if (!upload.add_piece(*offset, *offset + *got)) return refuse("the parts of the call's body overlap");
    if (ipc_timing()) std::fprintf(stderr, "ravlo-ipc-timing: part bytes=%zu read_ms=%.2f\n", *got, ms_since(started));
    finish_with_body(request, 204, "text/plain", std::string(),
                     {{"Access-Control-Allow-Origin", allow_origin}, {"Cache-Control", "no-store"}});
  }

  // Command names come from the page: keep the log line short and printable.
  static std::string json_text_for_log(std::string_view command) {
    std::string text(command.substr(0, 80));
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
  }

  static constexpr const char* m_webview_label = "main";
  static constexpr int max_fit_attempts = 20;
  static constexpr guint refit_interval_ms = 150;
  guint m_refit_source = 0;
  int m_fit_attempts = 0;
  bool m_place_pending = true;

  ApplicationContext m_context;
  std::string m_key;
  WindowSpec m_spec;
  AppHandle m_runtime;
  std::shared_ptr<EventListeners> m_listeners = std::make_shared<EventListeners>();
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<Router> m_router;
  std::map<std::string, Upload> m_uploads;
  CallOrder m_order;
  std::shared_ptr<UploadBudget> m_budget = std::make_shared<UploadBudget>();
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  // Last, so that its threads stop first.
  FrameRoad m_road{m_budget};
};

}  // namespace

Result<void> run_window_app(AppBuilder builder, ApplicationContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return make_error(fmt::format("cannot open the display {}", display == nullptr ? "(DISPLAY is not set)" : display));
  }
  // Each streamed frame brings tens of MB that live for a moment. Kept in the heap instead of being
  // mapped and returned to the system every time, they cost no page faults or zeroing on reuse.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  auto key = TRY(new_invoke_key());
  WindowApp app(std::move(builder), std::move(context), std::move(key));
  return app.run();
}

}  // namespace ravlo::shell::window
