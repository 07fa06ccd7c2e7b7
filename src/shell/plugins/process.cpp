// The "shell" plug-in: programs named by the scope's program rules, run from an argument vector
// (never through a shell), and opening web, mail and phone addresses with the desktop's opener.
#include "shell/process.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shell/args.hpp"
#include "shell/os.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/plugins/url_scope.hpp"
#include "shell/runtime.hpp"

namespace ravlo::shell {

namespace {

namespace fs = std::filesystem;

// What find_program takes from an allow rule: the configured command and whether the page may pass
// arguments to it.
struct ProgramRule {
  std::string cmd;
  bool any_args = false;
};

// The rule carrying `name`: deny rules win, then the first allow rule.
Result<ProgramRule> find_program(const ScopeLists& scope, std::string_view name) {
  // On a value that is not an object, find gives end() instead of throwing, so calling it ahead of
  // the is_object test is fine. A rule whose name is not a string matches nothing.
  auto named = [&](const nlohmann::json& rule) {
    auto found = rule.find("name");
    return rule.is_object() && found != rule.end() && found->is_string() &&
           found->get_ref<const std::string&>() == name;
  };
  // Denied, unlisted and incomplete rules share this one message, so the page cannot tell them
  // apart.
  auto not_found = [&] {
    return make_error(fmt::format("program not found: `{}` is not named by any program rule", name));
  };
  for (const auto& rule : scope.deny) {
    if (named(rule)) return not_found();
  }
  for (const auto& rule : scope.allow) {
    if (!named(rule)) continue;
    auto cmd = rule.find("cmd");
    // The first allow rule with the name decides. If its cmd is missing or not a string the search
    // ends here, and a later rule of the same name is not tried.
    if (cmd == rule.end() || !cmd->is_string()) return not_found();
    auto args = rule.find("args");
    // Only a literal true under "args" lets arguments through. With "args" absent, or given as a
    // list such as ["-l"], any_args is false.
    return ProgramRule{cmd->get<std::string>(), args != rule.end() && args->is_boolean() && args->get<bool>()};
  }
  return not_found();
}

// A bare program name is looked up in PATH; nothing else is interpreted.
Result<fs::path> program_path(const std::string& cmd) {
  if (cmd.find('/') != std::string::npos) return fs::path(cmd);
  const char* path = std::getenv("PATH");
  // The fallback covers an unset PATH only. A PATH that is set but empty skips the loop and ends
  // in the error.
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    // "/a::/b" yields "/a", then an empty entry, then "/b". The empty one is skipped, not read as
    // the current directory.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / cmd;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return make_error(fmt::format("program not found: `{}` is not in PATH", cmd));
}

// An absent list counts as empty, while a single item that json_to_string rejects fails the whole
// call.
Result<std::vector<std::string>> read_string_list(const CommandCall& call, std::string_view command,
                                                  std::string_view key) {
  const auto* value = TRY(read_arg_json(call, command, key, Presence::Optional));
  std::vector<std::string> items;
  if (value == nullptr) return items;
  if (!value->is_array()) return make_error(arg_error(command, key, "expected a list of strings"));
  for (const auto& item : *value) {
    auto text = json_to_string(item);
    if (!text) return make_error(arg_error(command, key, text.error()));
    items.push_back(std::move(*text));
  }
  return items;
}

struct Prepared {
  fs::path program;
  std::vector<std::string> argv;  // the arguments after the program itself
};

// The page sends a rule's name, never a path: what gets run comes from the rule's cmd. Both
// arguments are read before the scope is consulted, so a malformed list is reported even for a
// program no rule names.
Result<Prepared> prepare(const CommandCall& call, std::string_view command, const ScopeLists& scope) {
  auto name = TRY(read_string_arg(call, command, "program"));
  auto args = TRY(read_string_list(call, command, "args"));
  auto rule = TRY(find_program(scope, name));
  if (!rule.any_args && !args.empty()) {
    return make_error(fmt::format("arguments not allowed for program `{}`", name));
  }
  Prepared prepared{TRY(program_path(rule.cmd)), {}};
  prepared.argv.insert(prepared.argv.end(), args.begin(), args.end());
  return prepared;
}

// Runs to the end, collecting both output streams without letting either pipe fill up.
Result<nlohmann::json> run_to_end(const Prepared& prepared) {
  auto child = os::spawn_process(prepared.program, prepared.argv, {os::Stdio::Null, os::Stdio::Pipe, os::Stdio::Pipe});
  if (!child) return make_error(fmt::format("failed to run {}: {}", prepared.program.string(), child.error()));
  std::string out, err;
  // Entry i of fds feeds entry i of sinks, so the two arrays must keep the same order.
  pollfd fds[2] = {{child->stdout_pipe().get(), POLLIN, 0}, {child->stderr_pipe().get(), POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    // Blocks with no timeout. A signal only restarts the wait; any other failure ends the loop and
    // keeps the output read so far.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[16384];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors, so a stream that has ended or failed is no longer
        // watched. The loop stops once both are marked this way.
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The wait must follow the reading: a child blocked on a full pipe would not exit, and waiting
  // first would hang.
  auto status = child->wait();
  if (!status) return make_error(status.error());
  // Both start as null and are filled from the status: a program that exits with 3 gives code 3
  // and signal null.
  nlohmann::json answer = {{"code", nullptr}, {"signal", nullptr}, {"stdout", out}, {"stderr", err}};
  if (status->code) answer["code"] = *status->code;
  if (status->signal) answer["signal"] = *status->signal;
  return answer;
}

// Only web, mail and phone addresses may be handed to the opener.
Result<void> check_open_target(const std::string& target) {
  auto refused = [&] {
    return make_error(fmt::format("not allowed to open `{}`: only http, https, mailto and tel addresses", target));
  };
  for (unsigned char c : target) {
    // The test is on unsigned bytes, so UTF-8 bytes from 0x80 up pass while newlines, NUL and
    // other control characters are refused.
    if (c < 0x20 || c == 0x7f) return refused();
  }
  for (std::string_view prefix : {"mailto:", "tel:"}) {
    // Something must follow the prefix, so a bare "tel:" is refused. The comparison is
    // case-sensitive: "MAILTO:x" goes on to the URL parser and is refused there.
    if (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0) return {};
  }
  CURLU* url = curl_url();
  if (url == nullptr) return refused();
  bool ok = false;
  // With no flags curl does not supply a missing scheme, so "example.com" fails to parse and is
  // refused.
  if (curl_url_set(url, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      std::string_view s(scheme);
      ok = s == "http" || s == "https";
    }
    // The pointer stays null when the scheme could not be read, which curl_free accepts. The view
    // above points into this memory, so the comparison has to come first.
    curl_free(scheme);
  }
  curl_url_cleanup(url);
  // A leading "-" would read as an option to the opener.
  if (!ok || target.starts_with('-')) return refused();
  return {};
}

// Waits for a child in the background so it never lingers as a zombie.
void reap_later(os::Process process) {
  // The lambda owns the process and is mutable so that it can call wait on it. One detached thread
  // lives as long as each child.
  std::thread([process = std::move(process)]() mutable { (void)process.wait(); }).detach();
}

// Runs "execute" to completion, as a task when the call has an app, and answers the other commands
// directly through run. The stdin pipes of spawned children are the state that links spawn,
// stdin_write and kill.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view key() const override { return "shell"; }

  void handle(PluginRequest request) override {
    auto& call = request.call;
    const auto& command = request.command;
    // No global scope exists for programs today; joining keeps a future one from being ignored.
    auto scope = join_scopes(request.global_scope, request.command_scope);
    if (command == "execute") {
      auto prepared = prepare(call, command, scope);
      if (!prepared) return respond_to_call(call, make_error(prepared.error()));
      // With no app to carry a task, the program runs on the calling thread, which blocks until it
      // ends.
      if (!call.app) return respond_to_call(call, run_to_end(*prepared));
      // Copied out first because the next line moves call, and the order in which arguments are
      // evaluated is not fixed.
      auto app = call.app;
      start_async_task(app, execute_task(std::move(call), std::move(*prepared)));
      return;
    }
    respond_to_call(call, run(command, call, scope));
  }

 private:
  // The parameters are taken by value so that they live in the coroutine's frame after handle has
  // returned. Nothing here suspends: the thread that runs the task is occupied until the program
  // ends.
  static asio::awaitable<void> execute_task(CommandCall call, Prepared prepared) {
    respond_to_call(call, run_to_end(prepared));
    co_return;
  }

  Result<ReplyValue> run(const std::string& command, CommandCall& call, const ScopeLists& scope) {
    if (command == "spawn") {
      auto prepared = TRY(prepare(call, command, scope));
      // Only stdin is piped; the child's output is discarded, and the page gets back just the pid.
      auto child =
          os::spawn_process(prepared.program, prepared.argv, {os::Stdio::Pipe, os::Stdio::Null, os::Stdio::Null});
      if (!child) return make_error(fmt::format("failed to spawn {}: {}", prepared.program.string(), child.error()));
      auto pid = child->pid();
      std::lock_guard lock(m_mutex);
      // The pipe has to be taken out before the next line gives the whole process to the reaping
      // thread. An entry left under the same pid is replaced.
      m_children[pid] = std::move(child->stdin_pipe());
      reap_later(std::move(*child));
      return nlohmann::json(pid);
    }
    if (command == "stdin_write") {
      auto pid = TRY(read_u32_arg(call, command, "pid"));
      auto data = TRY(read_string_arg(call, command, "data"));
      std::lock_guard lock(m_mutex);
      auto found = m_children.find(static_cast<pid_t>(pid));
      if (found == m_children.end()) return make_error(fmt::format("no child process {} started by the page", pid));
      std::string_view rest = data;
      // A pipe may take only part of the data: if 65536 of 100000 bytes are written, the remaining
      // 34464 go in the next round. Empty data succeeds without writing.
      while (!rest.empty()) {
        ssize_t n = ::write(found->second.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(fmt::format("failed to write to process {}: {}", pid, os::error_text(errno)));
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      return std::monostate{};
    }
    if (command == "kill") {
      auto pid = TRY(read_u32_arg(call, command, "pid"));
      std::lock_guard lock(m_mutex);
      auto found = m_children.find(static_cast<pid_t>(pid));
      // Only children the page started itself may be signalled.
      if (found == m_children.end()) return make_error(fmt::format("no child process {} started by the page", pid));
      if (::kill(found->first, SIGKILL) != 0) return make_error(os::error_text(errno));
      // Forgotten only after the signal was sent, so a failed kill leaves the entry in place. The
      // thread started by spawn still collects the exit status.
      m_children.erase(found);
      return std::monostate{};
    }
    if (command == "open") {
      auto target = TRY(read_string_arg(call, command, "path"));
      TRY_VOID(check_open_target(target));
      auto opener = TRY(program_path("xdg-open"));
      // The address is a single element of the argument vector, so quotes, spaces or semicolons in
      // it have no special meaning.
      auto child = os::spawn_process(opener, {target}, {os::Stdio::Null, os::Stdio::Null, os::Stdio::Null});
      if (!child) return make_error(fmt::format("failed to open {}: {}", target, child.error()));
      reap_later(std::move(*child));
      return std::monostate{};
    }
    return make_error(command_not_found(call.name));
  }

  // Guards m_children; hold it for as long as an iterator into the map or a descriptor found there
  // is in use.
  std::mutex m_mutex;
  std::map<pid_t, os::Fd> m_children;  // stdin of children started by spawn
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() {
  return std::make_unique<ProcessPlugin>();
}

}  // namespace ravlo::shell
