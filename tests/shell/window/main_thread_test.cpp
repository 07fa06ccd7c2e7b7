// Work posted from many threads runs on the main loop's thread, each task once, in order per thread.
#include "shell/window/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

using ravlo::shell::window::post_to_main;
using ravlo::shell::window::run_on_main;

TEST(MainThread, TasksFromManyThreadsRunOnTheLoopThreadInOrder) {
  constexpr int threads = 8;
  constexpr int per_thread = 500;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto main_id = std::this_thread::get_id();
  // Touched only by tasks, which all run on this thread: TSan reports any task that does not.
  std::array<int, threads> last{};
  int ran = 0, off_thread = 0, out_of_order = 0;
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < threads; ++t)
      posters.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i)
          post_to_main([&, t, i] {
            if (std::this_thread::get_id() != main_id) ++off_thread;
            if (last[t] != i) ++out_of_order;
            last[t] = i + 1;
            if (++ran == threads * per_thread) g_main_loop_quit(loop);
          });
      });
  }
  // Guards against a hang only; the loop normally quits on the last task.
  guint guard = g_timeout_add_seconds(
      60,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  EXPECT_EQ(ran, threads * per_thread);
  EXPECT_EQ(off_thread, 0);
  EXPECT_EQ(out_of_order, 0);
}

TEST(MainThread, RunOnMainRunsAtOnceOnTheLoopThreadAndQueuesElsewhere) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool inline_ran = false, inline_was_sync = false, queued_ran = false;
  post_to_main([&] {
    run_on_main([&] { inline_ran = true; });
    inline_was_sync = inline_ran;
    std::jthread other([&] {
      run_on_main([&] {
        queued_ran = true;
        g_main_loop_quit(loop);
      });
    });
  });
  guint guard = g_timeout_add_seconds(
      60,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  EXPECT_TRUE(inline_was_sync);
  EXPECT_TRUE(queued_ran);
}

}  // namespace
