#pragma once
// The async run time (an Asio thread pool running C++20 coroutines) and the event bus.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/call.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

/// Receives every emitted event: name and the payload's JSON text.
using EventSink = std::function<void(std::string_view name, const std::string& payload_json)>;

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  /// Starts `threads` workers (0: one per core, at least 2).
  static AppHandle create(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io();

  void add_event_sink(EventSink sink);
  /// Sends the event to every sink. Never fails today; the Result keeps call sites honest.
  Result<void> emit_event(std::string_view name, std::string payload_json);

  /// How long `shutdown` waits for a worker still inside a task before it leaves it behind.
  static constexpr std::chrono::milliseconds shutdown_grace{500};

  /// Stops the workers and joins those that end within `grace`; a worker blocked inside a task
  /// (a stalled transfer, a long child process, a large copy) is detached and left to the process's
  /// end, so quitting never waits on it. Also done by the destructor.
  void shutdown(std::chrono::milliseconds grace = shutdown_grace);

 private:
  struct Pool;
  explicit Runtime(unsigned threads);

  // Shared with the workers, so a worker left behind never outlives what it runs on.
  std::shared_ptr<Pool> m_pool;
  std::unique_ptr<void, void (*)(void*)> m_work_guard;
  std::vector<std::thread> m_workers;
  std::mutex m_shutdown_mutex;
  std::mutex m_sinks_mutex;
  std::vector<EventSink> m_sinks;
};

/// Starts a detached task on the run time. Write tasks as coroutines taking their inputs by value.
/// An exception that escapes a task is reported on standard error.
void start_async_task(const AppHandle& app, asio::awaitable<void> task);

/// Suspends the calling task for `duration` without holding a thread.
asio::awaitable<void> async_sleep(std::chrono::nanoseconds duration);

}  // namespace ravlo::shell
