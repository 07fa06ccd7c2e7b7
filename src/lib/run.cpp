/*
 * Assembles the application and runs it, ending the process with code 101 if a stage fails.
 * Plugins and the command handler are registered first, then the application context is built on a
 * thread of its own with an explicit stack size. The main thread joins it before taking the
 * context and starting the app. Hooks can replace or wrap the individual steps.
 */
#include "lib/run.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "lib/commands.hpp"
#include "shell/os.hpp"
#include "shell/plugins/registry.hpp"

namespace ravlo {

namespace {

shell::ApplicationContext default_context_body() {
  return context::context_thread();
}

// Lives on run_with's stack while the new thread writes to it, so run_with must join before
// reading result or returning.
struct ContextThread {
  std::function<shell::ApplicationContext()> body;
  std::function<void(shell::ApplicationContext&)> adjust;
  std::optional<shell::ApplicationContext> result;
};

// An exception leaving a thread's start function would terminate the process, so failures are
// caught here and show up as an empty result.
void* context_thread_main(void* data) {
  auto* thread = static_cast<ContextThread*>(data);
  pthread_setname_np(pthread_self(), "ravlo-context");
  // A failure inside the build is reported here, where it happened; run() adds its own line.
  try {
    auto context = thread->body();
    if (thread->adjust) thread->adjust(context);
    // Stored last: if body or adjust throws, result stays empty.
    thread->result = std::move(context);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ravlo: the context thread failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "ravlo: the context thread failed with an unknown error\n");
  }
  return nullptr;
}

[[noreturn]] void exit_101(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

void run() {
  startup::run_with({});
}

void startup::run_with(Hooks hooks) {
  auto builder = shell::new_app_builder()
                     .register_plugin(shell::os_info_plugin())
                     .register_plugin(shell::http_client_plugin())
                     .register_plugin(shell::process_plugin())
                     .register_plugin(shell::file_system_plugin())
                     .register_plugin(shell::dialog_plugin());
  shell::CommandHandler handler = [](shell::CommandCall& call) { return dispatch_command(call); };
  // The wrapper receives the real handler and decides whether to call it.
  if (hooks.wrap_handler) handler = hooks.wrap_handler(std::move(handler));
  builder = std::move(builder).set_command_handler(std::move(handler));

  ContextThread thread{hooks.context_body ? std::move(hooks.context_body) : default_context_body,
                       std::move(hooks.adjust_context), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t handle{};
  if (status == 0) {
    auto create = hooks.create_thread ? hooks.create_thread : &pthread_create;
    // pthread functions return the error number instead of setting errno, so status feeds
    // error_text directly.
    status = create(&handle, &attributes, &context_thread_main, &thread);
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) exit_101(fmt::format("unable to create thread with 8MiB stack: {}", os::error_text(status)));
  pthread_join(handle, nullptr);

  if (!thread.result) exit_101("ravlo: the generated application context failed during its creation");

  auto ran = shell::run_app(std::move(builder), std::move(*thread.result));
  if (!ran) exit_101(fmt::format("ravlo: running the application failed: {}", ran.error()));
}

}  // namespace ravlo
