#pragma once
// The window backend behind run_app: GTK 3 + WebKitGTK 4.1, or a stand-in when built without it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

namespace ravlo::shell::window {

/// Opens the configured window and runs the main loop until it closes.
[[nodiscard]] Result<void> run_window_app(AppBuilder builder, ApplicationContext context);

/// True when a page at `url` is the application's own content (the gate treats it as local).
bool is_own_content(std::string_view url);

/// The bridge script with `key` put in its place, and the name under which the page-process
/// extension leaves its function (none: the bridge sends every body through fetch).
std::string bridge_script_with_key(std::string_view key, std::string_view road_function = {});

/// The largest call body the shell reads: far above a 3840x2160 frame as JSON, far below memory.
inline constexpr std::size_t max_call_body = std::size_t{1} << 30;

/// The byte length a call declares in its body-length header (empty: unknown, 0). Refuses a length
/// that is not a decimal number or is above max_call_body, before any of the body is read.
Result<std::size_t> declared_body_length(std::string_view header);

/// 32 random bytes in hexadecimal: the per-run invocation key.
Result<std::string> new_invoke_key();

/// The statement that hands one event to the page's listeners; ends in `void 0` so that the
/// evaluation has no value to convert.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace ravlo::shell::window
