// Any URL against the embedded assets: an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "context/app_context.hpp"
#include "shell/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ravlo::shell::ApplicationContext context = ravlo::context::build_app_context();
  auto response = ravlo::shell::serve_asset(context, std::string_view(reinterpret_cast<const char*>(data), size));
  (void)response.header("Content-Type");
  return 0;
}
