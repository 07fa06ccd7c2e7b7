#pragma once
// Inside of CallArgs; only the argument reader looks here.
#include <nlohmann/json.hpp>

#include "shell/call.hpp"

namespace ravlo::shell {

struct CallArgs::Impl {
  bool is_bytes = false;
  Bytes body;
  nlohmann::json value;
};

}  // namespace ravlo::shell
