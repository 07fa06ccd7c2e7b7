// Test build of the application: the real start-up and window, plus seams chosen by environment
// variables (this program only; the product binary reads none):
//   RAVLO_PROBE_FAIL=thread|context   make the context thread fail to start, or its build fail
//   RAVLO_PROBE_DRIVER=1              inject the page driver and answer its probe_* commands
//   RAVLO_PROBE_DRIVER=groups         the same with the driver of the window-bound groups instead
//   RAVLO_PROBE_DRIVER=bad-input      the same with the driver that forges bad calls
//   RAVLO_PROBE_DRIVER=order          the same with the driver that streams frames without awaiting
//   RAVLO_PROBE_DRIVER=road           the same with the driver of the large bodies' road
//   RAVLO_PROBE_DRIVER=slow-paint     hold the page's first script for 4 s, before it paints
// Reports go to stdout as "PROBE-REPORT <json>" and "PROBE-PAINTED <monotonic ns>".
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "lib/run.hpp"
#include "shell/args.hpp"
#include "shell/runtime.hpp"
#include "window/bad_input_driver_js.hpp"
#include "window/driver_js.hpp"
#include "window/groups_driver_js.hpp"
#include "window/order_driver_js.hpp"
#include "window/road_driver_js.hpp"

namespace {

// Busy, so the page can neither lay out nor paint until it is done.
constexpr std::string_view slow_paint_js =
    "(() => { const until = performance.now() + 4000; while (performance.now() < until) {} })();";

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A "<name> <n> kB" line of /proc/self/status, 0 when absent.
long long status_kb(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::atoll(line.c_str() + name.size());
  }
  return 0;
}

bool probe_command(ravlo::shell::CommandCall& call) {
  using namespace ravlo::shell;
  if (call.name == "probe_echo") {
    if (call.args.is_bytes()) {
      respond_to_call(call, ReplyValue(call.args.bytes()));
      return true;
    }
    auto value = read_arg_json(call, call.name, "value", Presence::Required);
    if (!value) {
      respond_to_call(call, ravlo::make_error(value.error()));
      return true;
    }
    respond_to_call(call, ReplyValue(**value));
    return true;
  }
  if (call.name == "probe_sink") {
    respond_to_call(call, ReplyValue(nlohmann::json(call.args.is_bytes() ? call.args.bytes().size() : 0)));
    return true;
  }
  if (call.name == "probe_emit") {
    auto event = read_string_arg(call, call.name, "event");
    auto payload = read_arg_json(call, call.name, "payload", Presence::Required);
    if (!event || !payload) {
      respond_to_call(call, ravlo::make_error("probe_emit needs event and payload"));
      return true;
    }
    // From another thread, as task events are: the shell must post it to the main thread.
    std::thread([app = call.app, name = *event, text = (*payload)->dump()] {
      (void)app->emit_event(name, text);
    }).join();
    respond_to_call(call, ReplyValue(std::monostate{}));
    return true;
  }
  if (call.name == "probe_report") {
    auto report = read_arg_json(call, call.name, "report", Presence::Required);
    print_line("PROBE-REPORT " + (report ? (*report)->dump() : std::string("null")));
    respond_to_call(call, ReplyValue(std::monostate{}));
    return true;
  }
  if (call.name == "probe_rss") {
    // The peak since the previous call, then a fresh start: what the calls in between cost.
    nlohmann::json sizes{{"rssKb", status_kb("VmRSS:")}, {"peakKb", status_kb("VmHWM:")}};
    std::ofstream("/proc/self/clear_refs") << "5";
    respond_to_call(call, ReplyValue(std::move(sizes)));
    return true;
  }
  if (call.name == "probe_painted") {
    print_line("PROBE-PAINTED " + std::to_string(monotonic_ns()));
    respond_to_call(call, ReplyValue(std::monostate{}));
    return true;
  }
  return false;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  ravlo::startup::Hooks hooks;
  std::string_view fail = std::getenv("RAVLO_PROBE_FAIL") ? std::getenv("RAVLO_PROBE_FAIL") : "";
  if (fail == "thread") hooks.create_thread = &refuse_thread;
  if (fail == "context") {
    hooks.context_body = []() -> ravlo::shell::ApplicationContext {
      throw std::runtime_error("probe: the context build failed");
    };
  }
  if (std::getenv("RAVLO_PROBE_DRIVER") != nullptr) {
    std::string_view which = std::getenv("RAVLO_PROBE_DRIVER");
    std::string_view driver = which == "groups"      ? ravlo::shell::window::groups_driver_js
                              : which == "bad-input" ? ravlo::shell::window::bad_input_driver_js
                              : which == "order"     ? ravlo::shell::window::order_driver_js
                              : which == "road"      ? ravlo::shell::window::road_driver_js
                                                     : ravlo::shell::window::driver_js;
    if (which == "slow-paint") driver = slow_paint_js;
    hooks.adjust_context = [driver](ravlo::shell::ApplicationContext& context) {
      context.extra_scripts = std::vector<std::string>{std::string(driver)};
    };
    hooks.wrap_handler = [](ravlo::shell::CommandHandler inner) -> ravlo::shell::CommandHandler {
      return [inner = std::move(inner)](ravlo::shell::CommandCall& call) {
        return probe_command(call) || (inner && inner(call));
      };
    };
  }
  ravlo::startup::run_with(std::move(hooks));
  return 0;
}
