#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "shell/json_text.hpp"
#include "shell/os.hpp"
#include "shell/window/backend.hpp"
#include "shell/window/bridge_js.hpp"

namespace ravlo::shell::window {

bool is_own_content(std::string_view url) {
  if (!url.starts_with(content_origin)) return false;
  auto rest = url.substr(content_origin.size());
  // The origin must end here, so a longer host name or a port after the same prefix is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string bridge_script_with_key(std::string_view key, std::string_view road_function) {
  std::string script(bridge_js);
  for (auto [placeholder, value] : {std::pair<std::string_view, std::string_view>{"@RAVLO_INVOKE_KEY@", key},
                                    {"@RAVLO_FRAME_ROAD@", road_function}}) {
    auto at = script.find(placeholder);
    if (at != std::string::npos) script.replace(at, placeholder.size(), value);
  }
  return script;
}

Result<std::size_t> declared_body_length(std::string_view header) {
  if (header.empty()) return 0;
  // Only plain decimal digits are a length; the header's bytes reach the error text replaced where
  // they are not UTF-8.
  if (header.find_first_not_of("0123456789") != std::string_view::npos)
    return make_error(fmt::format("call refused: invalid body length {}", json_text::string_text(header)));
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), length);
  if (ec == std::errc() && length <= max_call_body) return length;
  return make_error(
      fmt::format("call refused: its body of {} bytes is above the limit of {} bytes", header, max_call_body));
}

Result<std::string> new_invoke_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted, so this repeats until all 32
    // are filled.
    auto n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(fmt::format("unable to make the invocation key: {}", os::error_text(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__ravloDeliverEvent({},{});void 0", json_text::string_text(event), payload_json);
}

}  // namespace ravlo::shell::window
