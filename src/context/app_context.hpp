#pragma once
// The application context: every constant the shell needs to run Ravlo, built once at start-up.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace ravlo::context {

/// A fatal failure while the context is built; it ends the context thread's body.
class ContextBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The 32x32 RGBA window icon (outermost pixels fully transparent), constant data.
extern const std::array<std::uint8_t, 32 * 32 * 4> window_icon_rgba;

/// Builds the context; a failed parse throws ContextBuildError.
[[nodiscard]] shell::ApplicationContext build_app_context();

/// Body of the start-up thread: the context, or the exception that ended the build.
[[nodiscard]] shell::ApplicationContext context_thread();

namespace detail {

/// The constant texts that the build parses; tests swap one to see a fatal failure.
struct ParsedTexts {
  std::string_view dev_address = "http://localhost:1420/";
  std::string_view version = "1.0.9";
};

[[nodiscard]] shell::ApplicationContext build_app_context(const ParsedTexts& texts);

}  // namespace detail

}  // namespace ravlo::context
