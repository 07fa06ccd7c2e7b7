#pragma once
// Plug-ins: command groups under "plugin:<key>|<command>", reached only through the gate.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/call.hpp"

namespace ravlo::shell {

/// Allow and deny rules as a plug-in receives them (each rule a JSON object, keys in byte order).
struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PluginRequest {
  CommandCall call;
  std::string command;   // the part after "|"
  ScopeLists command_scope;
  ScopeLists global_scope;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view key() const = 0;
  /// Answers request.call exactly once, now or later (from any thread).
  virtual void handle(PluginRequest request) = 0;
};

}  // namespace ravlo::shell
