#pragma once
// Executables shipped beside the application, started with piped stdio; their output lines,
// errors and termination arrive as a stream of events awaited without holding a thread.
#include <sys/types.h>

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/call.hpp"
#include "shell/process.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

/// Splits a pipe's bytes into lines: a line ends at the first line feed among the buffered bytes,
/// else at the first carriage return; the terminator stays part of the line.
class LineSplitter {
 public:
  static constexpr std::size_t k_buffer_size = 8192;

  /// The next complete line among the buffered bytes, or nothing when more input is needed.
  std::optional<Bytes> next_line();
  /// Room for the next read; only valid after next_line() answered nothing.
  std::span<std::uint8_t> input_space() { return {m_buffer.data(), m_buffer.size()}; }
  /// Takes `count` bytes just read into input_space().
  void commit(std::size_t count) {
    m_begin = 0;
    m_end = count;
    m_no_line_feed = false;
  }
  /// At the end of the pipe: the bytes left over, as one last line without terminator.
  std::optional<Bytes> finish();

 private:
  Bytes take_line(std::size_t end);

  std::array<std::uint8_t, k_buffer_size> m_buffer{};
  std::size_t m_begin = 0, m_end = 0;
  bool m_no_line_feed = false;  // the buffered bytes were searched for a line feed in vain
  Bytes m_pending;              // start of a line whose terminator has not arrived yet
};

/// A program beside the running executable, with its arguments.
struct SidecarCommand {
  AppHandle app;
  std::filesystem::path program;
  std::vector<std::string> args;

  /// Adds one argument word (no shell, no quoting).
  SidecarCommand& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
};

/// The command for the file `name` in the directory that holds the running executable.
[[nodiscard]] Result<SidecarCommand> sidecar_command(const AppHandle& app, std::string_view name);

struct SidecarStdout {
  Bytes line;
};
struct SidecarStderr {
  Bytes line;
};
struct SidecarError {
  std::string text;
};
struct SidecarTerminated {
  os::ExitStatus status;
};
using SidecarEvent = std::variant<SidecarStdout, SidecarStderr, SidecarError, SidecarTerminated>;

/// The receiving end of a sidecar's event stream.
class SidecarEvents {
 public:
  struct State;
  explicit SidecarEvents(std::shared_ptr<State> state);
  SidecarEvents(SidecarEvents&&) noexcept;
  SidecarEvents& operator=(SidecarEvents&&) noexcept;
  /// Stops delivery; the process is still reaped once it ends, but no longer read.
  ~SidecarEvents();

  State& state() { return *m_state; }

 private:
  std::shared_ptr<State> m_state;
};

/// The started sidecar. Holding it keeps the child's stdin open; dropping it closes that pipe and
/// neither kills nor waits for the process.
class SidecarChild {
 public:
  SidecarChild(pid_t pid, os::Fd stdin_pipe) : m_pid(pid), m_stdin(std::move(stdin_pipe)) {}
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid;
  os::Fd m_stdin;
};

struct SpawnedSidecar {
  SidecarEvents events;
  SidecarChild child;
};

/// Starts the sidecar with stdin, stdout and stderr piped.
[[nodiscard]] Result<SpawnedSidecar> spawn_sidecar(SidecarCommand command);

/// The next event; nothing once both pipes have ended and the termination (or wait error) has
/// been delivered. Awaited by one consumer at a time.
asio::awaitable<std::optional<SidecarEvent>> next_sidecar_event(SidecarEvents& events);

}  // namespace ravlo::shell
