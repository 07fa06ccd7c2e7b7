#pragma once
// The async run time (an Asio thread pool running C++20 coroutines) and the event bus.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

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

  asio::io_context& io() { return m_io; }

  void add_event_sink(EventSink sink);
  /// Sends the event to every sink. Never fails today; the Result keeps call sites honest.
  Result<void> emit_event(std::string_view name, std::string payload_json);

  /// Stops the workers and joins them (also done by the destructor).
  void shutdown();

 private:
  explicit Runtime(unsigned threads);

  asio::io_context m_io;
  std::unique_ptr<void, void (*)(void*)> m_work_guard;
  std::vector<std::thread> m_workers;
  std::mutex m_sinks_mutex;
  std::vector<EventSink> m_sinks;
};

/// Starts a detached task on the run time. Write tasks as coroutines taking their inputs by value.
void start_async_task(const AppHandle& app, asio::awaitable<void> task);

/// Suspends the calling task for `duration` without holding a thread.
asio::awaitable<void> async_sleep(std::chrono::nanoseconds duration);

}  // namespace ravlo::shell
