#include "shell/window/drop.hpp"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "shell/runtime.hpp"

namespace ravlo::shell::window {

namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

struct DropState {
  AppHandle runtime;
  // The drop whose URI list we asked for; cleared by GTK when the drag's context goes.
  GdkDragContext* pending = nullptr;

  void forget_pending() {
    if (pending != nullptr) g_object_remove_weak_pointer(G_OBJECT(pending), reinterpret_cast<gpointer*>(&pending));
    pending = nullptr;
  }
};

bool offers_uri_list(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

// Runs before WebKit's own handler. A drag that started inside this process (the page's own) has a
// source widget and stays WebKit's.
gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (gtk_drag_get_source_widget(context) != nullptr || !offers_uri_list(context)) return FALSE;
  state->forget_pending();
  state->pending = context;
  g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&state->pending));
  gtk_drag_get_data(view, context, uri_list_atom(), time);
  return TRUE;  // WebKit never sees this drop; its pending drag ends as a leave
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // WebKit asks for the data while the pointer moves: those answers are its own.
  if (context != state->pending || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  state->forget_pending();
  gchar** uris = gtk_selection_data_get_uris(selection);
  auto paths = local_paths_of(uris);
  g_strfreev(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  nlohmann::json payload{{"paths", paths}};
  (void)state->runtime->emit_event(file_drop_event,
                                   payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::vector<std::string> local_paths_of(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    // Only file: URIs without a host, or with "localhost", name a file on this machine. A name that
    // is not UTF-8 cannot travel in JSON text without becoming another name: it is left out.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path != nullptr && local && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
    g_free(host);
    g_free(path);
  }
  return paths;
}

void take_file_drops(WebKitWebView* view, AppHandle runtime) {
  auto* state = new DropState{std::move(runtime)};
  g_object_set_data_full(G_OBJECT(view), "ravlo-file-drops", state, [](gpointer data) {
    auto* state = static_cast<DropState*>(data);
    state->forget_pending();
    delete state;
  });
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace ravlo::shell::window
