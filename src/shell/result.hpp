#pragma once
// Failures are values: every fallible function returns Result<T>.
#include <expected>
#include <string>
#include <utility>

namespace ravlo {

template <class T>
using Result = std::expected<T, std::string>;

using Error = std::unexpected<std::string>;

inline Error make_error(std::string text) { return Error(std::move(text)); }

}  // namespace ravlo

// Returns the error of a Result upward, else yields its value (GCC statement expression).
#define TRY(expr)                                                  \
  __extension__({                                                  \
    auto _ravlo_try = (expr);                                      \
    if (!_ravlo_try) return ::ravlo::Error(std::move(_ravlo_try.error())); \
    std::move(*_ravlo_try);                                        \
  })

// For Result<void>.
#define TRY_VOID(expr)                                             \
  do {                                                             \
    auto _ravlo_try = (expr);                                      \
    if (!_ravlo_try) return ::ravlo::Error(std::move(_ravlo_try.error())); \
  } while (0)
