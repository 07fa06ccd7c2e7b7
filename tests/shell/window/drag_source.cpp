// Test-only drag source: a small always-on-top GTK window that offers one file the way file
// managers do, as a text/uri-list of file:// URIs. The file is RAVLO_DRAG_FILE (an absolute path).
// It prints "DRAG-SOURCE-READY <x> <y> <width> <height>" (the draggable area in root coordinates)
// once shown, "DRAG-DATA <target>" when the drop target asks for the data, and "DRAG-END" or
// "DRAG-FAILED <result>" when the drag is over.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

void say(const char* format, auto... values) {
  std::printf(format, values...);
  std::putchar('\n');
  std::fflush(stdout);
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  say("DRAG-DATA %s", target);
  g_free(target);
  gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  say("DRAG-END");
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  say("DRAG-FAILED %d", static_cast<int>(result));
  return TRUE;  // no snap-back animation
}

// Reported once the window manager has placed the window, so the test presses inside it.
gboolean on_map(GtkWidget* area, GdkEvent*, gpointer) {
  static bool reported = false;
  if (reported) return FALSE;
  reported = true;
  g_timeout_add(
      300,
      [](gpointer widget) -> gboolean {
        GtkWidget* area = static_cast<GtkWidget*>(widget);
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
        say("DRAG-SOURCE-READY %d %d %d %d", x, y, gtk_widget_get_allocated_width(area),
            gtk_widget_get_allocated_height(area));
        return G_SOURCE_REMOVE;
      },
      area);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("RAVLO_DRAG_FILE");
  if (path == nullptr || !g_path_is_absolute(path)) {
    std::fputs("RAVLO_DRAG_FILE must name a file by its absolute path\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ravlo test drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 1700, 880);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // An event box has a window of its own, so it gets the button press that starts the drag.
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("file"));
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), uri);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  g_signal_connect(area, "map-event", G_CALLBACK(on_map), nullptr);
  gtk_widget_add_events(area, GDK_STRUCTURE_MASK);

  gtk_widget_show_all(window);
  gtk_main();
  g_free(uri);
  return 0;
}
