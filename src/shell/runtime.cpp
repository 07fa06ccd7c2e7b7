#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>

namespace ravlo::shell {

namespace {

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// The logging facade has no sink, so a fault that nobody answers goes where a user can see it.
void report(const char* what, const std::exception_ptr& error) {
  std::fprintf(stderr, "ravlo: %s: %s\n", what, exception_text(error).c_str());
  std::fflush(stderr);
}

}  // namespace

struct Runtime::Pool {
  asio::io_context io;
  std::mutex mutex;  // guards `ended`
  std::condition_variable changed;
  std::vector<bool> ended;  // per worker: it has left io.run() for good

  // A handler that throws must not end the program: it is reported and the worker goes on.
  void work(std::size_t index) {
    for (;;) {
      try {
        io.run();
        break;
      } catch (...) {
        report("a task on the run time failed", std::current_exception());
      }
    }
    std::lock_guard lock(mutex);
    ended[index] = true;
    changed.notify_all();
  }
};

AppHandle Runtime::create(unsigned threads) {
  return AppHandle(new Runtime(threads));
}

Runtime::Runtime(unsigned threads)
    : m_pool(std::make_shared<Pool>()),
      m_work_guard(new WorkGuard(m_pool->io.get_executor()), [](void* p) { delete static_cast<WorkGuard*>(p); }) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  m_pool->ended.assign(threads, false);
  m_workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) m_workers.emplace_back([pool = m_pool, i] { pool->work(i); });
}

Runtime::~Runtime() {
  shutdown();
}

asio::io_context& Runtime::io() {
  return m_pool->io;
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard serial(m_shutdown_mutex);
  if (m_workers.empty()) return;
  m_work_guard.reset();
  m_pool->io.stop();
  // Stopped, a worker leaves as soon as the handler it is running returns; one blocked inside a
  // task may never return, and the process must still be able to end.
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(m_pool->mutex);
  m_pool->changed.wait_for(lock, grace, [&] {
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
      if (!m_pool->ended[i] && m_workers[i].get_id() != self) return false;
    }
    return true;
  });
  std::vector<bool> ended = m_pool->ended;
  lock.unlock();
  std::size_t left_behind = 0;
  for (std::size_t i = 0; i < m_workers.size(); ++i) {
    auto& worker = m_workers[i];
    // The last handle may be dropped inside a task: a worker cannot join itself.
    if (worker.get_id() == self) {
      worker.detach();
    } else if (ended[i]) {
      worker.join();
    } else {
      worker.detach();
      ++left_behind;
    }
  }
  m_workers.clear();
  if (left_behind > 0) {
    std::fprintf(stderr, "ravlo: stopped without waiting for %zu task(s) still running\n", left_behind);
    std::fflush(stderr);
  }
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
  // Tasks answer their own failures; one that escapes is a fault and is reported, never dropped.
  asio::co_spawn(app->io(), std::move(task), [](const std::exception_ptr& error) {
    if (error) report("a task ended with an exception", error);
  });
}

asio::awaitable<void> async_sleep(std::chrono::nanoseconds duration) {
  // The timer runs on the task's own executor; an aborted wait throws, as use_awaitable turns
  // errors into exceptions.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace ravlo::shell
