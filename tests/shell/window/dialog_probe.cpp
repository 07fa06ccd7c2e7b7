// Test build of the application for the dialog test: the real start-up and window with a page
// driver that opens dialogs; it prints "DIALOG-REPORT <json>" with their answers.
#include <csignal>
#include <cstdio>
#include <string>

#include "lib/run.hpp"
#include "shell/args.hpp"
#include "window/dialog_driver_js.hpp"  // generated

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  ravlo::startup::Hooks hooks;
  hooks.adjust_context = [](ravlo::shell::ApplicationContext& context) {
    context.extra_scripts = std::vector<std::string>{std::string(ravlo::shell::window::dialog_driver_js)};
  };
  hooks.wrap_handler = [](ravlo::shell::CommandHandler inner) -> ravlo::shell::CommandHandler {
    return [inner = std::move(inner)](ravlo::shell::CommandCall& call) {
      if (call.name != "dialog_report") return inner && inner(call);
      auto report = ravlo::shell::read_arg_json(call, call.name, "report", ravlo::shell::Presence::Required);
      std::string line = "DIALOG-REPORT " + (report ? (*report)->dump() : std::string("null")) + "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      ravlo::shell::respond_to_call(call, ravlo::shell::ReplyValue(std::monostate{}));
      return true;
    };
  };
  ravlo::startup::run_with(std::move(hooks));
  return 0;
}
