#include "shell/window/main_thread.hpp"

#include <glib.h>

namespace ravlo::shell::window {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> task) {
  // An idle source on the default context is only dispatched by the thread iterating it, the main
  // loop; g_main_context_invoke could instead run the task on a worker once the loop has stopped.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_task, new std::function<void()>(std::move(task)), destroy_task);
}

void run_on_main(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  post_to_main(std::move(task));
}

}  // namespace ravlo::shell::window
