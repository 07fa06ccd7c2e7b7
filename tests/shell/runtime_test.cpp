/*
 * Runs coroutines on real worker threads and checks how they share workers, how exceptions are
 * contained, how events reach their sinks and when shutdown gives up waiting. Tasks report back to
 * the test thread through promises, and the test waits on the futures with a limit. The coroutine
 * lambdas capture nothing and take their data as parameters: a closure dies at the end of the
 * statement that starts the task, while parameters live in the coroutine frame.
 */
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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
    start_async_task(app, [](std::atomic<int>& finished, std::promise<void>& all_done) -> asio::awaitable<void> {
      co_await async_sleep(200ms);
      // Each increment yields a different value, so exactly one task sees 50 and sets the promise;
      // setting it twice would throw.
      if (++finished == sleepers) all_done.set_value();
    }(finished, all_done));
  }
  std::promise<void> other_ran;
  start_async_task(
      app, [](std::atomic<int>& finished, std::atomic<int>& seen, std::promise<void>& ran) -> asio::awaitable<void> {
        // Stored before the promise is set, so the test thread reads the final value once its wait
        // returns, not the initial -1.
        seen = finished.load();
        ran.set_value();
        co_return;
      }(finished, finished_when_other_ran, other_ran));
  // Generous limits only guard against a hang; the checks are on what happened.
  ASSERT_EQ(other_ran.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(all_done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.load(), sleepers);
  // This task was queued last. Had each sleep held the only worker, it would have seen all 50
  // finished, after about 50 * 200 ms = 10 s.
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
    // Sleeps longer than the failing task, so the exception is normally thrown before this one
    // resumes.
    co_await async_sleep(5ms);
    later.set_value(7);
  }(later));
  auto result = later.get_future();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

TEST(Runtime, EventsReachEverySinkFromAnyThread) {
  auto app = Runtime::create(4);
  // Sinks are called on the thread that emits, here the test thread and then a worker.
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
  // Read without the mutex: the task's sink calls come before its set_value, which the wait above
  // has seen.
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  app->shutdown();
}

TEST(Runtime, AnExceptionThatEscapesATaskIsReportedAndTheWorkerGoesOn) {
  // One worker, so the later task runs only if the failures left that worker alive.
  struct Case {
    const char* what;
    std::function<void(const AppHandle&)> fail;
    const char* line;
  } cases[] = {
      {"a task throws a standard exception",
       [](const AppHandle& app) {
         start_async_task(app, []() -> asio::awaitable<void> {
           throw std::runtime_error("a bug in a task");
           // The co_return makes this lambda a coroutine although it is never reached. Without it
           // the throw would happen at the call, on the test thread, before any task exists.
           co_return;
         }());
       },
       "ravlo: a task ended with an exception: a bug in a task\n"},
      {"a task throws something else",
       [](const AppHandle& app) {
         start_async_task(app, []() -> asio::awaitable<void> {
           throw 42;
           co_return;
         }());
       },
       "ravlo: a task ended with an exception: an exception that is not a std::exception\n"},
      {"a plain handler throws",
       [](const AppHandle& app) { asio::post(app->io(), [] { throw std::logic_error("a bug in a handler"); }); },
       "ravlo: a task on the run time failed: a bug in a handler\n"},
  };
  // The first two cases fail inside a coroutine, the third in a plain handler, whose exception
  // leaves asio's run call on the worker. That is why its report has another wording.
  for (const auto& c : cases) {
    auto app = Runtime::create(1);
    ::testing::internal::CaptureStderr();
    c.fail(app);
    std::promise<void> later;
    start_async_task(app, [](std::promise<void>& later) -> asio::awaitable<void> {
      // A failed task's report is queued behind this task's start: go behind it twice.
      for (int i = 0; i < 2; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      later.set_value();
    }(later));
    // The result is only kept here and checked after the capture has ended, so a timeout does not
    // leave stderr redirected.
    auto ran = later.get_future().wait_for(60s);
    app->shutdown();
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, std::future_status::ready) << c.what;
    // Compared whole, so the failure must be reported exactly once and shutdown must add nothing.
    EXPECT_EQ(text, c.line) << c.what;
  }
}

TEST(Runtime, ShutdownWaitsForATaskThatEndsAndLeavesABlockedOneBehind) {
  struct Case {
    const char* what;
    std::chrono::milliseconds grace;
    bool released_at_once;  // the task can end within the grace
    bool left_behind;
  } cases[] = {
      {"a task that ends soon is waited for", 60s, true, false},
      {"a task that stays blocked is left behind", 50ms, false, true},
  };
  for (const auto& c : cases) {
    auto app = Runtime::create(2);
    // Shared ownership, because the blocked task may outlive this iteration if an ASSERT leaves
    // the test early.
    auto released = std::make_shared<std::promise<void>>();
    auto entered = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Blocks its worker, as a stalled transfer or a long child process does.
    start_async_task(app,
                     [](std::shared_future<void> released, std::shared_ptr<std::promise<void>> entered,
                        std::shared_ptr<std::atomic<bool>> finished, bool short_wait) -> asio::awaitable<void> {
                       entered->set_value();
                       // The release is set before shutdown starts, so without this sleep the task
                       // could be done already and shutdown would have nothing to wait for.
                       if (short_wait) std::this_thread::sleep_for(200ms);
                       // Blocks the thread itself rather than suspending the coroutine, so the
                       // worker cannot be taken back.
                       released.wait();
                       *finished = true;
                       co_return;
                     }(released->get_future().share(), entered, finished, c.released_at_once));
    ASSERT_EQ(entered->get_future().wait_for(60s), std::future_status::ready) << c.what;
    if (c.released_at_once) released->set_value();

    ::testing::internal::CaptureStderr();
    // On a thread of its own, so a shutdown that hangs fails the test instead of hanging it.
    auto stopped = std::make_shared<std::promise<void>>();
    auto stopped_future = stopped->get_future();
    // Detached, since joining a hung shutdown would hang the test too. It owns copies of all it
    // uses.
    std::thread([app, grace = c.grace, stopped] {
      app->shutdown(grace);
      stopped->set_value();
    }).detach();
    ASSERT_EQ(stopped_future.wait_for(60s), std::future_status::ready) << c.what << ": shutdown did not return";
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished->load(), !c.left_behind) << c.what;
    EXPECT_EQ(text, c.left_behind ? "ravlo: stopped without waiting for 1 task(s) still running\n" : "") << c.what;

    // The worker left behind still runs on what it needs after the last handle is gone.
    app.reset();
    if (!c.released_at_once) released->set_value();
    // Polls for at most 6000 * 10 ms = 60 s, as the task left behind has no handle to wait on.
    for (int i = 0; i < 6000 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished->load()) << c.what;
  }
}
