#pragma once
// Answers the web view's requests for the application's own content (ravlo://localhost/...).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/call.hpp"
#include "shell/context.hpp"

namespace ravlo::shell::window {

struct ContentResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

/// The response for a request URL of the content scheme.
ContentResponse answer_content_request(const AssetSource* assets, std::string_view url);

}  // namespace ravlo::shell::window
