#pragma once
// A bounded blocking queue between threads. Senders are counted: when the last one is gone the
// receiver sees the queue closed once it has taken what is left. When the receiver is gone, every
// send fails at once and hands its message back.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ravlo::shell {

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity_) : capacity(capacity_) {}

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  Sender(const Sender& other) : m_state(other.m_state) {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  Sender(Sender&& other) noexcept : m_state(std::move(other.m_state)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~Sender() { reset(); }

  /// Drops this sending end; the last one dropped closes the queue.
  void reset() {
    if (!m_state) return;
    bool last = false;
    {
      std::lock_guard lock(m_state->mutex);
      last = --m_state->senders == 0;
    }
    if (last) m_state->not_empty.notify_all();
    m_state.reset();
  }

  /// Queues `message`, blocking while the queue is full. Fails, giving the message back, when the
  /// receiver is gone (or this sender is empty).
  [[nodiscard]] std::expected<void, T> send(T message) {
    if (!m_state) return std::unexpected(std::move(message));
    std::unique_lock lock(m_state->mutex);
    m_state->not_full.wait(lock, [&] { return !m_state->receiver_alive || m_state->queue.size() < m_state->capacity; });
    if (!m_state->receiver_alive) return std::unexpected(std::move(message));
    m_state->queue.push_back(std::move(message));
    lock.unlock();
    m_state->not_empty.notify_one();
    return {};
  }

  explicit operator bool() const { return m_state != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  /// Drops the receiving end: queued messages are discarded and blocked senders fail.
  void reset() {
    if (!m_state) return;
    std::deque<T> discarded;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->receiver_alive = false;
      discarded.swap(m_state->queue);
    }
    m_state->not_full.notify_all();
    m_state.reset();
    // `discarded` is released here, outside the lock.
  }

  /// The next message, blocking while the queue is empty; nullopt once it is closed and drained.
  [[nodiscard]] std::optional<T> recv() {
    if (!m_state) return std::nullopt;
    std::unique_lock lock(m_state->mutex);
    m_state->not_empty.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
    if (m_state->queue.empty()) return std::nullopt;
    T message = std::move(m_state->queue.front());
    m_state->queue.pop_front();
    lock.unlock();
    m_state->not_full.notify_one();
    return message;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// A queue that holds at most `capacity` messages (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ravlo::shell
