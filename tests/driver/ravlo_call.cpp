// ravlo-call: reads one call per line on stdin, delivers it like the window would, and prints
// answers and events as JSON lines on stdout. The protocol is described in docs/call-driver.md.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "context/app_context.hpp"
#include "lib/commands.hpp"
#include "shell/call.hpp"
#include "shell/json_index.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/router.hpp"
#include "shell/runtime.hpp"

namespace {

using namespace ravlo;
using shell::Bytes;
template <class T>
using Result = ravlo::Result<T>;

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Answers and events come from the main thread and from workers; each line is written whole.
class Output {
 public:
  void line(std::string text) {
    text += '\n';
    std::lock_guard lock(m_mutex);
    // A reader that went away is not our failure: SIGPIPE is ignored and the write just fails.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex m_mutex;
};

// Counts calls that have not been answered yet.
class OpenCalls {
 public:
  void opened() {
    std::lock_guard lock(m_mutex);
    ++m_open;
  }
  void closed() {
    std::lock_guard lock(m_mutex);
    if (--m_open == 0) m_idle.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_open == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::size_t m_open = 0;
};

// One call's way back. If the call is released without an answer, say so instead of waiting forever.
class PendingAnswer {
 public:
  PendingAnswer(std::string id_json, Output& output, OpenCalls& open)
      : m_id_json(std::move(id_json)), m_output(output), m_open(open) {
    m_open.opened();
  }
  ~PendingAnswer() {
    if (m_answered.exchange(true)) return;
    m_output.line("{\"id\":" + m_id_json + ",\"err\":\"the call was released without an answer\"}");
    m_open.closed();
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void answer(const shell::Answer& answer) {
    if (m_answered.exchange(true)) return;
    std::string body = answer.body;
    if (answer.binary) body = shell::reply_json(Bytes(answer.body.begin(), answer.body.end()));
    m_output.line("{\"id\":" + m_id_json + (answer.ok ? ",\"ok\":" : ",\"err\":") + body + "}");
    m_open.closed();
  }

 private:
  std::string m_id_json;
  Output& m_output;
  OpenCalls& m_open;
  std::atomic<bool> m_answered = false;
};

Result<Bytes> decode_base64(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return make_error(std::string("\"bytes\" is not valid base64: bad length"));
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int value = sextet(c);
    if (value < 0) return make_error(std::string("\"bytes\" is not valid base64: unexpected character"));
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

struct Message {
  std::optional<std::string> cmd;
  std::optional<shell::CallArgs> args;
  std::optional<Bytes> bytes;
  std::optional<std::string> origin;  // the calling page's URL
  std::optional<std::string> window;  // the calling window's label
};

// Reads the envelope of one line. `id` is set as soon as it has been read, so that an error
// found later can still name it.
Result<Message> read_message(const std::shared_ptr<const std::string>& line, nlohmann::json& id) {
  namespace ji = shell::json_index;
  std::string_view text = *line;
  std::size_t pos = ji::skip_ws(text, 0);
  if (pos >= text.size() || text[pos] != '{') return make_error(std::string("the message is not a JSON object"));
  Message message;
  std::optional<std::string> problem;
  auto end = TRY(ji::walk_object(text, pos, [&](std::string key, std::size_t at) -> Result<std::size_t> {
    std::size_t stop = 0;
    if (key == "args") {
      message.args = TRY(shell::CallArgs::parse_value(line, at, stop));
      message.bytes.reset();
      return stop;
    }
    auto value = TRY(ji::parse_value(text, at, stop));
    if (key == "id") {
      id = std::move(value);
    } else if (key == "cmd") {
      if (value.is_string()) {
        message.cmd = value.get<std::string>();
      } else {
        message.cmd.reset();
        problem = "\"cmd\" is not a string";
      }
    } else if (key == "origin" || key == "window") {
      if (!value.is_string()) {
        problem = "\"" + key + "\" is not a string";
        return stop;
      }
      (key == "origin" ? message.origin : message.window) = value.get<std::string>();
    } else if (key == "bytes") {
      if (!value.is_string()) {
        problem = "\"bytes\" is not a string";
        return stop;
      }
      auto decoded = decode_base64(value.get_ref<const std::string&>());
      if (!decoded) {
        problem = decoded.error();
        return stop;
      }
      message.bytes = std::move(*decoded);
      message.args.reset();
    }
    return stop;
  }));
  if (ji::skip_ws(text, end) != text.size()) {
    return make_error(ji::syntax_error(end, "unexpected text after the message"));
  }
  if (problem) return make_error(std::move(*problem));
  if (!message.cmd) return make_error(std::string("the message has no \"cmd\""));
  return message;
}

// The one place that decides what a call meets on its way: the gate of the application
// context's permission set, then the plug-ins that work without a window, or dispatch_command.
std::unique_ptr<shell::Router> make_router() {
  shell::ApplicationContext app_context = context::build_app_context();
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(shell::os_info_plugin());
  plugins.push_back(shell::http_client_plugin());
  plugins.push_back(shell::process_plugin());
  plugins.push_back(shell::file_system_plugin());
  plugins.push_back(shell::event_plugin(std::make_shared<shell::EventListeners>()));
  for (auto& plugin : shell::builtin_plugins(app_context)) plugins.push_back(std::move(plugin));
  return std::make_unique<shell::Router>(app_context.permission_authority, std::move(plugins),
                                         [](shell::CommandCall& call) { return dispatch_command(call); });
}

class Driver {
 public:
  Driver() : m_app(shell::Runtime::create()), m_router(make_router()) {
    m_app->add_event_sink([this](std::string_view name, const std::string& payload) {
      m_output.line("{\"event\":" + dump(nlohmann::json(std::string(name))) + ",\"payload\":" + payload + "}");
    });
  }

  // Gives the line's buffer back when no call kept it.
  std::optional<std::string> handle_line(std::string line) {
    if (json_is_blank(line)) return line;
    auto shared = std::make_shared<std::string>(std::move(line));
    deliver(shared);
    if (shared.use_count() != 1) return std::nullopt;
    return std::move(*shared);
  }

  void finish() {
    m_open.wait_all();
    m_app->shutdown();
  }

 private:
  static bool json_is_blank(std::string_view line) { return shell::json_index::skip_ws(line, 0) == line.size(); }

  void deliver(const std::shared_ptr<const std::string>& shared) {
    nlohmann::json id;
    auto message = read_message(shared, id);
    if (!message) {
      m_output.line("{\"id\":" + dump(id) + ",\"err\":" + dump(nlohmann::json("invalid message: " + message.error())) +
                    "}");
      return;
    }
    shell::CommandCall call;
    call.name = std::move(*message->cmd);
    if (message->bytes) {
      call.args = shell::CallArgs::from_bytes(std::move(*message->bytes));
    } else if (message->args) {
      call.args = std::move(*message->args);
    } else {
      call.args = shell::CallArgs::from_json(nlohmann::json::object());
    }
    call.app = m_app;
    if (message->window) call.source.window_label = *message->window;
    call.source.remote_url = message->origin;
    auto pending = std::make_shared<PendingAnswer>(dump(id), m_output, m_open);
    call.answer = shell::AnswerChannel([pending](shell::Answer answer) { pending->answer(answer); });
    pending.reset();
    m_router->deliver(std::move(call));
  }

  Output m_output;
  OpenCalls m_open;
  shell::AppHandle m_app;
  std::unique_ptr<shell::Router> m_router;
};

// Hands lines from the reading thread to the delivering one, so that the next frame's text is read
// while the current one is scanned and queued. A line is handed over only once the one before has
// been handled, so two lines are held at most; a handled line's buffer comes back for reading.
class LineHandoff {
 public:
  // Reader side. Waits until the previous line has been handled, then gives its buffer (empty,
  // capacity kept) when nobody else kept it.
  std::string wait_for_spare() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_line && !m_busy; });
    return std::exchange(m_spare, std::string());
  }
  void put(std::string line) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_line && !m_busy; });
    m_line = std::move(line);
    m_changed.notify_all();
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
  }

  // Delivering side: the next line, or nullopt at the end of input.
  std::optional<std::string> take() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_line || m_closed; });
    if (!m_line) return std::nullopt;
    m_busy = true;
    return std::exchange(m_line, std::nullopt);
  }
  void handled(std::optional<std::string> buffer) {
    std::lock_guard lock(m_mutex);
    m_busy = false;
    if (buffer) {
      buffer->clear();
      m_spare = std::move(*buffer);
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<std::string> m_line;
  std::string m_spare;
  bool m_busy = false;
  bool m_closed = false;
};

// Reads stdin in large blocks into the handoff. A line that fills most of the buffer (a frame) is
// handed over without a copy, the short rest after it going into the buffer of the line before;
// so frame after frame reuses the same two buffers: no fresh pages to fault in and no regrowth.
// Read space is never zero-filled.
void read_lines(LineHandoff& handoff) {
  constexpr std::size_t block = std::size_t{4} << 20;
  std::string buffer;
  std::size_t start = 0;
  std::size_t searched = 0;
  auto take = [&](std::size_t newline) {
    if (start == 0 && newline >= buffer.size() / 2) {
      std::string next = handoff.wait_for_spare();
      // With no buffer to reuse yet, size the new one for a frame at once: growing it step by step
      // leaves the smaller steps with the allocator, which keeps their pages.
      if (next.capacity() < newline + block) next.reserve(newline + block);
      next.assign(buffer, newline + 1);
      buffer.resize(newline);
      handoff.put(std::move(buffer));
      buffer = std::move(next);
      searched = 0;
      return;
    }
    std::string line = buffer.substr(start, newline - start);
    start = newline + 1;
    searched = start;
    handoff.put(std::move(line));
  };
  while (true) {
    const void* hit = std::memchr(buffer.data() + searched, '\n', buffer.size() - searched);
    if (hit != nullptr) {
      take(static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data()));
      continue;
    }
    if (start > 0) {
      buffer.erase(0, start);
      start = 0;
    }
    searched = buffer.size();
    std::size_t used = buffer.size();
    if (buffer.capacity() < used + block) buffer.reserve(std::max(buffer.capacity() * 2, used + block));
    ssize_t got = 0;
    buffer.resize_and_overwrite(used + block, [&](char* data, std::size_t) {
      do {
        got = ::read(STDIN_FILENO, data + used, block);
      } while (got < 0 && errno == EINTR);
      return used + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got <= 0) break;
  }
  if (start < buffer.size()) {
    buffer.erase(0, start);
    handoff.put(std::move(buffer));
  }
  handoff.close();
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  Driver driver;
  LineHandoff handoff;
  std::thread reader([&] { read_lines(handoff); });
  while (auto line = handoff.take()) handoff.handled(driver.handle_line(std::move(*line)));
  reader.join();
  driver.finish();
  return 0;
}
