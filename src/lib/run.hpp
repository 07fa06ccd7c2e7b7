#pragma once
#include <pthread.h>

#include <functional>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace ravlo {

/// Starts the application and runs it until it quits. Ends the process with status 101 when the
/// context thread cannot be created, the context build fails, or running the application fails.
void run();

namespace startup {

/// Replacements for the steps that can fail, so test programs can drive every failure path through
/// the same start-up code. The product's `run()` uses none of them.
struct Hooks {
  int (*create_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = nullptr;
  std::function<shell::ApplicationContext()> context_body;
  /// Runs in the context thread after the body, on the context it built.
  std::function<void(shell::ApplicationContext&)> adjust_context;
  std::function<shell::CommandHandler(shell::CommandHandler)> wrap_handler;
};

void run_with(Hooks hooks);

/// Stack size of the context thread, given explicitly rather than taken from the platform.
inline constexpr std::size_t context_stack_size = 8'388'608;

}  // namespace startup
}  // namespace ravlo
