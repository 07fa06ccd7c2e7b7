// Any command name, page URL and window label through the gate of the built-in permission set.
// Input: name, URL and label separated by NUL bytes; a missing URL means our own content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "shell/permissions.hpp"

using namespace ravlo::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ApplicationContext context = ravlo::context::build_app_context();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t cut = input.find('\0', start);
    parts.push_back(input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos || parts.size() == 4) break;
    start = cut + 1;
  }
  CallSource source;
  if (parts.size() > 1 && !parts[1].empty()) source.remote_url = std::string(parts[1]);
  if (parts.size() > 2) source.window_label = std::string(parts[2]);
  if (parts.size() > 3) source.webview_label = std::string(parts[3]);
  auto origin = classify_origin(source);
  auto decision = decide_call(*context.permission_authority, parts[0], source, origin);
  // A plug-in route names views into the command name.
  if (decision.route == Route::Plugin) {
    const char* begin = parts[0].data();
    const char* end = begin + parts[0].size();
    if (decision.plugin_key.data() < begin || decision.plugin_key.data() + decision.plugin_key.size() > end)
      std::abort();
  }
  if (decision.route == Route::Refuse) (void)command_not_allowed(parts[0]);
  return 0;
}
