// Test build of the application for end-to-end runs: the real start-up, window, assets and
// commands, plus an injected driver that plays one scenario through the page. The scenario is the
// JSON text of RAVLO_E2E_CONFIG (read by this program only). The probe prints
// "E2E-CHECKPOINT <name>" when the page asks for a screenshot and "E2E-REPORT <json>" at the end.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_driver_js.hpp"  // generated
#include "lib/run.hpp"
#include "shell/args.hpp"

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool e2e_command(ravlo::shell::CommandCall& call, const nlohmann::json& config) {
  using namespace ravlo::shell;
  if (call.name == "e2e_config") {
    respond_to_call(call, ReplyValue(config));
    return true;
  }
  if (call.name == "e2e_checkpoint") {
    auto name = read_string_arg(call, call.name, "name");
    print_line("E2E-CHECKPOINT " + name.value_or("unnamed"));
    respond_to_call(call, ReplyValue(std::monostate{}));
    return true;
  }
  if (call.name == "e2e_report") {
    auto report = read_arg_json(call, call.name, "report", Presence::Required);
    print_line("E2E-REPORT " + (report ? (*report)->dump() : std::string("null")));
    respond_to_call(call, ReplyValue(std::monostate{}));
    return true;
  }
  return false;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const char* text = std::getenv("RAVLO_E2E_CONFIG");
  auto config = nlohmann::json::parse(text != nullptr ? text : "{}", nullptr, false);
  if (config.is_discarded()) {
    std::fputs("RAVLO_E2E_CONFIG is not JSON\n", stderr);
    return 2;
  }
  ravlo::startup::Hooks hooks;
  hooks.adjust_context = [](ravlo::shell::ApplicationContext& context) {
    context.extra_scripts = std::vector<std::string>{std::string(ravlo::shell::window::e2e_driver_js)};
  };
  hooks.wrap_handler = [config](ravlo::shell::CommandHandler inner) -> ravlo::shell::CommandHandler {
    return [config, inner = std::move(inner)](ravlo::shell::CommandCall& call) {
      return e2e_command(call, config) || (inner && inner(call));
    };
  };
  ravlo::startup::run_with(std::move(hooks));
  return 0;
}
