#pragma once
// Threads whose body's result comes back on join, and whose abnormal end (an escaping exception)
// is reported there instead of ending the program.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace ravlo::shell {

/// How a joined thread ended when its body did not return.
struct AbnormalEnd {};

namespace detail {

// A thread that cannot be created leaves the program without the worker it relies on.
[[noreturn]] inline void thread_start_failed(const std::system_error& error) {
  std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
  std::abort();
}

}  // namespace detail

/// A started thread with a result of type R. Dropping it without join detaches the thread.
template <class R>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      detach();
      m_thread = std::move(other.m_thread);
      m_result = std::move(other.m_result);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { detach(); }

  template <class Body>
  static JoinHandle start(Body body) {
    JoinHandle handle;
    handle.m_result = std::make_shared<std::optional<R>>();
    try {
      handle.m_thread = std::thread([result = handle.m_result, body = std::move(body)]() mutable {
        try {
          result->emplace(body());
        } catch (...) {
          // Left empty: join reports the abnormal end.
        }
      });
    } catch (const std::system_error& error) {
      detail::thread_start_failed(error);
    }
    return handle;
  }

  bool joinable() const { return m_thread.joinable(); }

  /// Waits for the body's end and gives its result, or AbnormalEnd when it threw.
  std::expected<R, AbnormalEnd> join() {
    if (!m_thread.joinable()) return std::unexpected(AbnormalEnd{});
    m_thread.join();
    if (!m_result->has_value()) return std::unexpected(AbnormalEnd{});
    return std::move(**m_result);
  }

 private:
  void detach() {
    if (m_thread.joinable()) m_thread.detach();
  }

  std::thread m_thread;
  std::shared_ptr<std::optional<R>> m_result;
};

/// Starts `body` on a thread that nobody joins.
template <class Body>
void start_detached_thread(Body body) {
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // Nobody waits for this thread, so there is nobody to tell.
      }
    }).detach();
  } catch (const std::system_error& error) {
    detail::thread_start_failed(error);
  }
}

}  // namespace ravlo::shell
