/*
 * Runs coroutines on a pool of threads that share one io_context, and passes named events to
 * registered sinks. The constructor starts the workers, and a work guard keeps them running while
 * idle; shutdown() drops the guard and stops the context. Events do not pass through the pool:
 * emit_event calls the sinks on the caller's thread.
 */
#include "shell/runtime.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ravlo::shell {

namespace {
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
}

AppHandle Runtime::create(unsigned threads) { return AppHandle(new Runtime(threads)); }

Runtime::Runtime(unsigned threads)
    : m_work_guard(new WorkGuard(m_io.get_executor()), [](void* p) { delete static_cast<WorkGuard*>(p); }) {
  // hardware_concurrency() may answer 0, and max still gives 2 then; with 8 cores it gives 8.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  m_workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  m_work_guard.reset();
  m_io.stop();
  for (auto& worker : m_workers) {
    if (!worker.joinable()) continue;
    // The last handle may be dropped inside a task: a worker cannot join itself.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  m_workers.clear();
}

void Runtime::add_event_sink(EventSink sink) {
  std::lock_guard lock(m_sinks_mutex);
  m_sinks.push_back(std::move(sink));
}

Result<void> Runtime::emit_event(std::string_view name, std::string payload_json) {
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(m_sinks_mutex);
    // Calling the sinks from a copy, outside the lock, lets a sink add a sink or emit without
    // deadlock; one added meanwhile gets only later events.
    sinks = m_sinks;
  }
  for (auto& sink : sinks) sink(name, payload_json);
  return {};
}

void start_async_task(const AppHandle& app, asio::awaitable<void> task) {
  // Tasks answer their own failures; an escaping exception is a bug and is dropped here.
  asio::co_spawn(app->io(), std::move(task), [](const std::exception_ptr&) {});
}

asio::awaitable<void> async_sleep(std::chrono::nanoseconds duration) {
  // The timer runs on the task's own executor; an aborted wait throws, as use_awaitable turns
  // errors into exceptions.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace ravlo::shell
