// Test build of the application for quitting while work is under way: the real start-up and window,
// the product's permission set plus what the test's work needs, and a page driver that starts it.
//   RAVLO_QUIT_PROBE_WORK=fetch    an HTTP transfer to http://127.0.0.1:$RAVLO_QUIT_PROBE_PORT/stall
//   RAVLO_QUIT_PROBE_WORK=execute  the program `sleep 600`
// The driver's reports go to stdout as "QUIT-PROBE <text>".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/catalogue.hpp"
#include "context/grants.hpp"
#include "lib/run.hpp"
#include "quit/quit_driver_js.hpp"
#include "shell/args.hpp"
#include "shell/permissions.hpp"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

bool probe_command(ravlo::shell::CommandCall& call) {
  using namespace ravlo::shell;
  if (call.name != "probe_quit_report") return false;
  auto text = read_string_arg(call, call.name, "text");
  std::printf("QUIT-PROBE %s\n", text ? text->c_str() : "(no text)");
  std::fflush(stdout);
  respond_to_call(call, ReplyValue(std::monostate{}));
  return true;
}

// The product's grants, with the local server's address and the `sleep` program admitted too.
std::shared_ptr<const ravlo::shell::PermissionAuthority> probe_authority(const std::string& url_pattern) {
  auto table = ravlo::context::grant_table();
  if (!table) {
    std::fprintf(stderr, "quit probe: %s\n", table.error().c_str());
    std::exit(2);
  }
  for (std::uint64_t number = 5; number <= 9; ++number)
    table->command_scopes[number].allow.push_back({{"url", url_pattern}});
  table->command_scopes[3].allow.push_back({{"args", true}, {"cmd", "sleep"}, {"name", "sleep"}});
  return ravlo::shell::build_permission_authority(ravlo::context::permission_catalogue(), std::move(*table));
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string origin = "http://127.0.0.1:" + env_or("RAVLO_QUIT_PROBE_PORT", "9");
  const nlohmann::json work{{"kind", env_or("RAVLO_QUIT_PROBE_WORK", "fetch")}, {"url", origin + "/stall"}};
  ravlo::startup::Hooks hooks;
  hooks.adjust_context = [&](ravlo::shell::ApplicationContext& context) {
    context.permission_authority = probe_authority(origin + "/*");
    std::string driver = "(" + std::string(ravlo::shell::window::quit_driver_js) + ")(" + work.dump() + ");";
    context.extra_scripts = std::vector<std::string>{std::move(driver)};
  };
  hooks.wrap_handler = [](ravlo::shell::CommandHandler inner) -> ravlo::shell::CommandHandler {
    return [inner = std::move(inner)](ravlo::shell::CommandCall& call) {
      return probe_command(call) || (inner && inner(call));
    };
  };
  ravlo::startup::run_with(std::move(hooks));
  return 0;
}
