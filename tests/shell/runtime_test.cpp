/*
 * Checks that the runtime runs coroutine tasks without a sleep occupying a worker, that an
 * exception in one task leaves the others running, and that events reach all sinks. Tasks report
 * back through promises and atomics owned by the test, which waits for them before it looks at the
 * results.
 */
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using namespace ravlo::shell;
using namespace std::chrono_literals;

TEST(Runtime, SleepingTasksHoldNoThread) {
  // One worker: if a sleep held it, the other task could only run after every sleeper.
  auto app = Runtime::create(1);
  constexpr int sleepers = 50;
  std::atomic<int> finished = 0;
  std::atomic<int> finished_when_other_ran = -1;
  std::promise<void> all_done;
  for (int i = 0; i < sleepers; ++i) {
    // State is passed as parameters, not captured: the coroutine frame keeps its parameters, but
    // captures live in the temporary lambda, which is gone before the task resumes. The references
    // still need the test's locals to outlive the task.
    start_async_task(app, [](std::atomic<int>& finished, std::promise<void>& all_done) -> asio::awaitable<void> {
      co_await async_sleep(200ms);
      // The atomic increment gives 50 to exactly one task, so the promise is set once; a second
      // set_value would throw.
      if (++finished == sleepers) all_done.set_value();
    }(finished, all_done));
  }
  std::promise<void> other_ran;
  start_async_task(
      app, [](std::atomic<int>& finished, std::atomic<int>& seen, std::promise<void>& ran) -> asio::awaitable<void> {
        seen = finished.load();
        ran.set_value();
        co_return;
      }(finished, finished_when_other_ran, other_ran));
  // Generous limits only guard against a hang; the checks are on what happened.
  ASSERT_EQ(other_ran.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(all_done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.load(), sleepers);
  // If sleeps held the worker, the other task would see all 50 finished. That would take 50 × 200
  // ms, 10 seconds, which is within the limit, so this check would fail and not the wait.
  EXPECT_LT(finished_when_other_ran.load(), sleepers);
  app->shutdown();
}

TEST(Runtime, AFailingTaskDoesNotStopTheOthers) {
  auto app = Runtime::create(2);
  start_async_task(app, []() -> asio::awaitable<void> {
    co_await async_sleep(1ms);
    throw std::runtime_error("a bug in a task");
  }());
  std::promise<int> later;
  start_async_task(app, [](std::promise<int>& later) -> asio::awaitable<void> {
    // Sleeps longer than the failing task, so that the exception normally comes first.
    co_await async_sleep(5ms);
    later.set_value(7);
  }(later));
  auto result = later.get_future();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

TEST(Runtime, EventsReachEverySinkFromAnyThread) {
  auto app = Runtime::create(4);
  std::mutex mutex;
  std::vector<std::string> first;
  std::vector<std::string> second;
  app->add_event_sink([&](std::string_view name, const std::string& payload) {
    std::lock_guard lock(mutex);
    first.push_back(std::string(name) + " " + payload);
  });
  app->add_event_sink([&](std::string_view name, const std::string& payload) {
    std::lock_guard lock(mutex);
    second.push_back(std::string(name) + " " + payload);
  });
  ASSERT_TRUE(app->emit_event("encode-video-progress", R"({"progress":1.0,"message":"done"})"));
  std::promise<void> emitted;
  start_async_task(app, [](AppHandle app, std::promise<void>& emitted) -> asio::awaitable<void> {
    (void)app->emit_event("from-task", "null");
    emitted.set_value();
    co_return;
  }(app, emitted));
  ASSERT_EQ(emitted.get_future().wait_for(60s), std::future_status::ready);
  std::vector<std::string> expected{R"(encode-video-progress {"progress":1.0,"message":"done"})", "from-task null"};
  // Read without the mutex: the promise is set only after the second emit_event returns. This,
  // like the expected order, relies on the sinks having run by then.
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  app->shutdown();
}
