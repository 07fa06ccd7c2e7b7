/*
 * Decides whether a URL is admitted by a scope's allow and deny rules. The request and each rule's
 * pattern go through the same curl parser, so they are compared part by part and not as text. Deny
 * rules are checked first, and a URL that no allow rule matches is refused.
 */
#include "shell/plugins/url_scope.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "shell/permissions.hpp"

namespace ravlo::shell {

namespace {

struct ParsedUrl {
  std::string scheme, host, port, path;
  bool has_user_info = false;
};

// Gives nothing when curl reports the part as missing. The text curl allocates is copied and then
// freed here.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<ParsedUrl> parsed;
  std::string owned(text);
  // A NUL would cut the text short at c_str(), and a different URL from the one given would be
  // checked.
  if (owned.find('\0') == std::string::npos && curl_url_set(url, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
    auto scheme = part(url, CURLUPART_SCHEME);
    auto host = part(url, CURLUPART_HOST);
    auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = part(url, CURLUPART_PATH);
    if (scheme && host && port && path) {
      parsed = ParsedUrl{*scheme, *host, *port, *path, false};
      std::transform(parsed->host.begin(), parsed->host.end(), parsed->host.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      parsed->has_user_info = part(url, CURLUPART_USER).has_value() || part(url, CURLUPART_PASSWORD).has_value() ||
                              part(url, CURLUPART_OPTIONS).has_value();
    }
  }
  curl_url_cleanup(url);
  return parsed;
}

// A rule that is malformed or has an unreadable path glob simply does not match.
bool pattern_matches(const nlohmann::json& rule, const ParsedUrl& request) {
  if (!rule.is_object()) return false;
  auto text = rule.find("url");
  if (text == rule.end() || !text->is_string()) return false;
  auto pattern = parse_url(text->get_ref<const std::string&>());
  if (!pattern || pattern->has_user_info) return false;
  if (pattern->scheme != request.scheme || pattern->host != request.host || pattern->port != request.port) {
    return false;
  }
  auto path_glob = parse_glob(pattern->path);
  return path_glob && path_glob->matches(request.path);
}

}  // namespace

ScopeLists join_scopes(const ScopeLists& global, const ScopeLists& command) {
  // Joining only adds rules: as admit_url reads every deny rule before any allow rule, a global
  // deny still beats a command's allow.
  ScopeLists joined = global;
  joined.allow.insert(joined.allow.end(), command.allow.begin(), command.allow.end());
  joined.deny.insert(joined.deny.end(), command.deny.begin(), command.deny.end());
  return joined;
}

Result<void> admit_url(const ScopeLists& scope, std::string_view url) {
  auto refused = [&] { return make_error(fmt::format("url not allowed on the configured scope: {}", url)); };
  auto request = parse_url(url);
  if (!request || request->has_user_info) return refused();
  for (const auto& rule : scope.deny) {
    // A deny rule that cannot be read refuses everything rather than nothing.
    auto text = rule.is_object() ? rule.find("url") : rule.end();
    if (text == rule.end() || !text->is_string() || !parse_url(text->get_ref<const std::string&>())) return refused();
    if (pattern_matches(rule, *request)) return refused();
  }
  for (const auto& rule : scope.allow) {
    if (pattern_matches(rule, *request)) return {};
  }
  // Reached when no allow rule matched, so an empty scope admits nothing.
  return refused();
}

}  // namespace ravlo::shell
