/*
 * Runs a helper program and turns its output into a stream of events. spawn_sidecar starts the
 * child and one read_pipe coroutine each for stdout and stderr; both cut the bytes into lines with
 * LineSplitter and send them through one channel to next_sidecar_event. The reader that finishes
 * last starts report_termination, which reaps the child, sends its status and then an empty end
 * marker. The coroutines share ownership of State, so it can outlive the receiver.
 */
#include "shell/sidecar.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "shell/os.hpp"
#include "shell/runtime.hpp"

namespace ravlo::shell {

// ---- LineSplitter ----

std::optional<Bytes> LineSplitter::next_line() {
  if (m_begin == m_end) return std::nullopt;
  const std::uint8_t* start = m_buffer.data() + m_begin;
  const std::size_t length = m_end - m_begin;
  // A carriage return ends a line only when no line feed is buffered.
  if (!m_no_line_feed) {
    if (const void* lf = std::memchr(start, '\n', length)) {
      // The + 1 keeps the terminator in the line. With the bytes a, b, LF, c, d buffered, the
      // first call returns a, b, LF; the next finds no terminator and moves c, d to m_pending, and
      // a later read of e, LF completes the line as c, d, e, LF.
      return take_line(static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - m_buffer.data()) + 1);
    }
    // What remains after a cut at a carriage return holds no line feed either, so the search is
    // not repeated until commit() brings new bytes.
    m_no_line_feed = true;
  }
  if (const void* cr = std::memchr(start, '\r', length)) {
    return take_line(static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - m_buffer.data()) + 1);
  }
  // Emptying the buffer frees all of it for the next read, and a line longer than k_buffer_size
  // can grow in m_pending over several reads.
  m_pending.insert(m_pending.end(), start, start + length);
  m_begin = m_end = 0;
  return std::nullopt;
}

Bytes LineSplitter::take_line(std::size_t end) {
  const std::uint8_t* start = m_buffer.data() + m_begin;
  const std::uint8_t* stop = m_buffer.data() + end;
  m_begin = end;
  if (m_pending.empty()) return Bytes(start, stop);
  Bytes line = std::move(m_pending);
  m_pending.clear();
  line.insert(line.end(), start, stop);
  return line;
}

std::optional<Bytes> LineSplitter::finish() {
  m_pending.insert(m_pending.end(), m_buffer.data() + m_begin, m_buffer.data() + m_end);
  m_begin = m_end = 0;
  if (m_pending.empty()) return std::nullopt;
  Bytes line = std::move(m_pending);
  m_pending.clear();
  return line;
}

// ---- the command ----

Result<SidecarCommand> sidecar_command(const AppHandle& app, std::string_view name) {
  auto executable = TRY(os::executable_path());
  std::filesystem::path directory = executable.parent_path();
  // For the root path parent_path() returns the root itself, which is not empty, so the second
  // test is needed to reject it.
  if (directory.empty() || !executable.has_relative_path()) {
    return make_error("current executable path has no parent");
  }
  return SidecarCommand{app, directory / name, {}};
}

// ---- the event stream ----

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;
// An empty optional marks the end of the stream.
using Channel = asio::experimental::concurrent_channel<void(std::error_code, std::optional<SidecarEvent>)>;

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os::error_text(ec.value());
  return ec.message();
}

}  // namespace

struct SidecarEvents::State {
  // The channel buffers one event: a slow consumer holds up the readers, and in time the child
  // itself when its pipe fills.
  explicit State(asio::io_context& io) : strand(asio::make_strand(io)), channel(io, 1) {}
  Strand strand;
  Channel channel;
  pid_t pid = -1;
  std::atomic<int> readers_left{2};
  bool ended = false;  // consumer side only
};

namespace {

using State = SidecarEvents::State;

// Waits while the stream is full; false once the receiver has gone.
asio::awaitable<bool> deliver(State& state, std::optional<SidecarEvent> event) {
  auto [ec] = co_await state.channel.async_send(std::error_code{}, std::move(event),
                                                asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// True when the child has ended (not yet reaped), or when it cannot be asked: waitpid reports why.
bool has_exited(pid_t pid) {
  // With WNOHANG a child still running is reported as success with si_pid 0, hence the zeroed
  // info. WNOWAIT leaves the child waitable so that reap() can collect its status.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

// Called once both pipes have ended, which a normal exit does last, so the first look usually
// finds the process gone. Waiting on a process descriptor instead missed an exit now and then
// (the reactor is edge-triggered), so this looks again after a growing pause of at most 50 ms.
asio::awaitable<void> wait_until_exited(pid_t pid) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = std::chrono::milliseconds(1);
  while (!has_exited(pid)) {
    timer.expires_after(pause);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(50));
  }
}

Result<os::ExitStatus> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return os::ExitStatus::from_wait_status(status);
    if (r < 0 && errno == EINTR) continue;
    return make_error(os::error_text(errno));
  }
}

asio::awaitable<void> report_termination(std::shared_ptr<State> state) {
  co_await wait_until_exited(state->pid);
  // Reaping comes before any delivery of the result, so the child is collected even when the
  // receiver has gone.
  Result<os::ExitStatus> status = reap(state->pid);
  std::optional<SidecarEvent> report;
  if (status) {
    report.emplace(SidecarTerminated{*status});
  } else {
    report.emplace(SidecarError{status.error()});
  }
  if (!co_await deliver(*state, std::move(report))) co_return;
  std::optional<SidecarEvent> end;
  co_await deliver(*state, std::move(end));
}

void reader_done(const std::shared_ptr<State>& state) {
  // fetch_sub returns the count before the subtraction: 2 for the first reader, which stops here,
  // and 1 for the last, which goes on to report.
  if (state->readers_left.fetch_sub(1) != 1) return;
  asio::co_spawn(state->strand, report_termination(state), asio::detached);
}

// GCC 12 mishandles temporaries and condition variables that live across co_await, so every event
// is a named variable moved into deliver().
template <class LineEvent>
asio::awaitable<void> read_pipe(std::shared_ptr<State> state, asio::posix::stream_descriptor pipe) {
  LineSplitter splitter;
  bool receiver_gone = false;
  while (!receiver_gone) {
    std::optional<Bytes> line = splitter.next_line();
    if (line) {
      std::optional<SidecarEvent> event(LineEvent{std::move(*line)});
      receiver_gone = !co_await deliver(*state, std::move(event));
      continue;
    }
    // Reached only when next_line() returned nothing, so the read overwrites no unread bytes.
    auto space = splitter.input_space();
    auto [ec, count] = co_await pipe.async_read_some(asio::buffer(space.data(), space.size()),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec) {
      splitter.commit(count);
      continue;
    }
    std::optional<SidecarEvent> last;
    if (ec != asio::error::eof) {
      last.emplace(SidecarError{error_code_text(ec)});
    } else if (std::optional<Bytes> rest = splitter.finish()) {
      last.emplace(LineEvent{std::move(*rest)});
    }
    if (last) co_await deliver(*state, std::move(last));
    break;
  }
  std::error_code ignored;
  // With the read end closed, a child that still writes gets SIGPIPE or EPIPE instead of blocking
  // on a full pipe that nobody reads.
  pipe.close(ignored);
  reader_done(state);
}

}  // namespace

namespace {
// Closing alone leaves blocked senders waiting; cancelling releases them.
void stop_delivery(State& state) {
  state.channel.close();
  state.channel.cancel();
}
}  // namespace

SidecarEvents::SidecarEvents(std::shared_ptr<State> state) : m_state(std::move(state)) {}
SidecarEvents::SidecarEvents(SidecarEvents&&) noexcept = default;
SidecarEvents& SidecarEvents::operator=(SidecarEvents&& other) noexcept {
  if (this != &other) {
    if (m_state) stop_delivery(*m_state);
    m_state = std::move(other.m_state);
  }
  return *this;
}
SidecarEvents::~SidecarEvents() {
  if (m_state) stop_delivery(*m_state);
}

Result<SpawnedSidecar> spawn_sidecar(SidecarCommand command) {
  if (!command.app) return make_error("no application to run the sidecar on");
  auto process =
      TRY(os::spawn_process(command.program, command.args, {os::Stdio::Pipe, os::Stdio::Pipe, os::Stdio::Pipe}));
  auto state = std::make_shared<State>(command.app->io());
  state->pid = process.pid();
  asio::posix::stream_descriptor out_pipe(state->strand), err_pipe(state->strand);
  std::error_code ec;
  out_pipe.assign(process.stdout_pipe().get(), ec);
  if (!ec) {
    // Ownership passes only after a successful assign; on failure the Fd still closes the
    // descriptor.
    process.stdout_pipe().release();
    err_pipe.assign(process.stderr_pipe().get(), ec);
  }
  if (ec) {
    // The child runs with pipes we cannot watch: close them and only reap it.
    stop_delivery(*state);
    // No reader was started, so the count is set to 1 and this single reader_done() call counts as
    // the last.
    state->readers_left = 1;
    reader_done(state);
    return make_error(error_code_text(ec));
  }
  process.stderr_pipe().release();
  // The shared strand keeps the two readers from running at the same time, and each holds its own
  // reference to the state.
  asio::co_spawn(state->strand, read_pipe<SidecarStdout>(state, std::move(out_pipe)), asio::detached);
  asio::co_spawn(state->strand, read_pipe<SidecarStderr>(state, std::move(err_pipe)), asio::detached);
  return SpawnedSidecar{SidecarEvents(state), SidecarChild(process.pid(), std::move(process.stdin_pipe()))};
}

asio::awaitable<std::optional<SidecarEvent>> next_sidecar_event(SidecarEvents& events) {
  auto& state = events.state();
  if (state.ended) co_return std::nullopt;
  auto [ec, event] = co_await state.channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec || !event) {
    // The end is remembered because nothing follows the end marker: another receive would wait
    // without end.
    state.ended = true;
    co_return std::nullopt;
  }
  co_return std::move(event);
}

}  // namespace ravlo::shell
