#pragma once
// Answering a call from the open window's GTK objects, on the main thread.
#include <memory>
#include <string>
#include <string_view>

#include "shell/args.hpp"
#include "shell/call.hpp"
#include "shell/window/handles.hpp"
#include "shell/window/main_thread.hpp"

namespace ravlo::shell {

inline constexpr std::string_view window_not_open = "the window is not open";

/// Runs `answer(call, window)` on the main thread (at once when already there) and answers the
/// call with what it gives.
template <class Answerer>
void answer_from_window(CommandCall call, Answerer answer) {
  // The main-thread queue holds copyable tasks; the call itself can only move.
  if (!window::window_is_open()) return respond_to_call(call, make_error(std::string(window_not_open)));
  auto shared = std::make_shared<CommandCall>(std::move(call));
  window::run_on_main([shared, answer = std::move(answer)]() mutable {
    const window::OpenWindow* open = window::open_window();
    if (open == nullptr) return respond_to_call(*shared, make_error(std::string(window_not_open)));
    respond_to_call(*shared, answer(*shared, *open));
  });
}

/// The optional `label` argument must name the open window (or web view) when given.
inline Result<void> check_label(const CommandCall& call, std::string_view command, const std::string& label) {
  auto given = TRY(read_optional_string_arg(call, command, "label"));
  if (given && *given != label) return make_error("no window or web view is labelled `" + *given + "`");
  return {};
}

}  // namespace ravlo::shell
