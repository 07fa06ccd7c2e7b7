#pragma once
// The content handler: answers the web view's requests for the application's own content.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/call.hpp"
#include "shell/context.hpp"

namespace ravlo::shell {

/// Our content scheme's origin; every page of the application lives under it.
inline constexpr std::string_view content_origin = "ravlo://localhost";

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  Bytes body;

  /// The value of the first header called `name` (exact spelling), or empty.
  std::string_view header(std::string_view name) const;
};

/// Resolves a request URL against the embedded assets, with the page as the fallback.
[[nodiscard]] AssetResponse serve_asset(const ApplicationContext& context, std::string_view url);

/// The same, from the parts of the context it reads.
[[nodiscard]] AssetResponse serve_asset(const AssetSource& assets, const SecuritySettings& security,
                                        std::string_view url);

/// Content type from the served bytes and the requested path: signatures first, then extension.
[[nodiscard]] std::string_view asset_content_type(std::string_view path, const Bytes& body);

/// "%xx" becomes that byte (other "%" stay); then invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);


}  // namespace ravlo::shell
