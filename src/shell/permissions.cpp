/*
 * Decides whether a call from a page may run and where it goes. classify_origin() first sorts the
 * page into Local or Remote; decide_call() then takes that origin, collects the grants whose
 * origin and label globs fit, and picks a route. The matched grants travel on in the decision, and
 * command_scope() later turns them into allow and deny lists. The authority is only read here,
 * through const methods.
 */
#include "shell/permissions.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

namespace ravlo::shell {

// Adjacent plain characters gather into one Literal token, so "ab*[0-9]" becomes Literal "ab",
// AnyRun and a Set. A wildcard clears m_literal, which makes matches() walk the tokens instead of
// comparing m_text.
Result<Glob> parse_glob(std::string_view pattern) {
  Glob glob;
  glob.m_text = std::string(pattern);
  using Kind = Glob::Token::Kind;
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '*') {
      // Runs of "*" mean the same as one.
      if (glob.m_tokens.empty() || glob.m_tokens.back().kind != Kind::AnyRun) glob.m_tokens.push_back({Kind::AnyRun});
      glob.m_literal = false;
      ++i;
      continue;
    }
    if (c == '?') {
      glob.m_tokens.push_back({Kind::AnyChar});
      glob.m_literal = false;
      ++i;
      continue;
    }
    if (c == '[') {
      Glob::Token token{Kind::Set};
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        token.negated = true;
        ++j;
      }
      bool first = true;
      // A "]" right after the opening bracket is a member, as in shell globs.
      while (j < pattern.size() && (pattern[j] != ']' || first)) {
        char low = pattern[j];
        char high = low;
        // A "-" forms a range only with a member after it: "[a-c]" stores the pair a,c, while
        // "[a-]" stores a,a and -,-. Single members are kept as ranges of one.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          high = pattern[j + 2];
          j += 2;
        }
        if (static_cast<unsigned char>(high) < static_cast<unsigned char>(low)) {
          return make_error(fmt::format("invalid glob pattern `{}`: range {}-{} is reversed", pattern, low, high));
        }
        token.chars += low;
        token.chars += high;
        first = false;
        ++j;
      }
      // An empty "[]" ends here too, because its "]" was taken as a member.
      if (j >= pattern.size()) return make_error(fmt::format("invalid glob pattern `{}`: unclosed `[`", pattern));
      glob.m_tokens.push_back(std::move(token));
      glob.m_literal = false;
      i = j + 1;
      continue;
    }
    if (glob.m_tokens.empty() || glob.m_tokens.back().kind != Kind::Literal) glob.m_tokens.push_back({Kind::Literal});
    glob.m_tokens.back().chars += c;
    ++i;
  }
  return glob;
}

namespace {

bool set_contains(const Glob::Token& token, char c) {
  auto byte = static_cast<unsigned char>(c);
  bool found = false;
  for (std::size_t k = 0; k + 1 < token.chars.size(); k += 2) {
    if (byte >= static_cast<unsigned char>(token.chars[k]) && byte <= static_cast<unsigned char>(token.chars[k + 1])) {
      found = true;
      break;
    }
  }
  // In a negated set, finding the byte means no match and missing it means a match.
  return found != token.negated;
}

}  // namespace

// For "a*bc" on "abbc", "*" first takes nothing and "bc" fails at the second "b"; "*" then takes
// one "b" and the rest matches.
bool Glob::matches(std::string_view text) const {
  if (m_literal) return text == m_text;
  // Backtracking over the last "*" only is enough: a later "*" can absorb whatever an earlier
  // one would have had to take.
  std::size_t ti = 0, tok = 0, offset = 0;  // offset inside a Literal token
  std::optional<std::size_t> star_tok;
  std::size_t star_text = 0;
  while (ti < text.size() || tok < m_tokens.size()) {
    if (tok < m_tokens.size()) {
      const Token& token = m_tokens[tok];
      // `continue` marks progress and restarts the loop, while `break` leaves the switch for the
      // retry step below.
      switch (token.kind) {
        case Token::Kind::AnyRun:
          star_tok = tok;
          star_text = ti;
          ++tok;
          continue;
        case Token::Kind::AnyChar:
          if (ti < text.size()) {
            ++ti;
            ++tok;
            continue;
          }
          break;
        case Token::Kind::Set:
          if (ti < text.size() && set_contains(token, text[ti])) {
            ++ti;
            ++tok;
            continue;
          }
          break;
        case Token::Kind::Literal:
          if (ti < text.size() && text[ti] == token.chars[offset]) {
            ++ti;
            if (++offset == token.chars.size()) {
              offset = 0;
              ++tok;
            }
            continue;
          }
          break;
      }
    }
    // Without a "*" there is nothing to retry, and one that already reaches the end of the text
    // cannot take more.
    if (!star_tok || star_text >= text.size()) return false;
    // Let the last "*" take one more character and try again from there.
    tok = *star_tok + 1;
    ti = ++star_text;
    offset = 0;
  }
  return true;
}

// A failure along the way, from allocation to parsing, leaves the call Remote; Local needs the
// exact scheme and host with no port, user or password.
CallOrigin classify_origin(const CallSource& source) {
  if (!source.remote_url) return {};
  const std::string& url = *source.remote_url;
  CallOrigin remote{OriginKind::Remote, url};
  CURLU* handle = curl_url();
  if (handle == nullptr) return remote;
  bool local = false;
  // The flag lets curl parse "ravlo", a scheme it does not support itself.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    bool parts = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                 curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    bool has_port = curl_url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK;
    bool has_user = curl_url_get(handle, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                    curl_url_get(handle, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    // `parts` comes first because scheme or host may be null when it is false.
    local =
        parts && std::string_view(scheme) == "ravlo" && std::string_view(host) == "localhost" && !has_port && !has_user;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(handle);
  return local ? CallOrigin{} : remote;
}

PermissionAuthority::PermissionAuthority(PermissionCatalogue catalogue, GrantTable table)
    : m_catalogue(std::move(catalogue)), m_table(std::move(table)) {}

namespace {

bool origin_fits(const ContentOrigin& grant, const CallOrigin& origin) {
  if (grant.kind != origin.kind) return false;
  if (grant.kind == OriginKind::Local) return true;
  // A Remote grant without a pattern admits no page.
  return grant.url_pattern && grant.url_pattern->matches(origin.url);
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

MatchedGrants PermissionAuthority::match_grants(std::string_view name, std::string_view window_label,
                                                std::string_view webview_label, const CallOrigin& origin) const {
  MatchedGrants matched;
  // A refused name wins over its grants, whatever the window or origin.
  if (m_table.refused_commands.contains(name)) return matched;
  auto found = m_table.granted_commands.find(name);
  if (found == m_table.granted_commands.end()) return matched;
  for (const auto& grant : found->second) {
    if (!origin_fits(grant.content_origin, origin)) continue;
    // One matching label is enough, so a fitting window pattern admits the call whatever the web
    // view is called; two empty pattern lists admit nothing.
    if (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label)) {
      // The pointers lead into m_table and hold only as long as this authority lives.
      matched.push_back(&grant);
    }
  }
  return matched;
}

ScopeLists PermissionAuthority::command_scope(const MatchedGrants& grants) const {
  ScopeLists joined;
  for (const CommandGrant* grant : grants) {
    if (!grant->scope_number) continue;
    auto found = m_table.command_scopes.find(*grant->scope_number);
    if (found == m_table.command_scopes.end()) continue;
    // Grants sharing a scope number add its rules once each, so the joined lists may repeat rules.
    joined.allow.insert(joined.allow.end(), found->second.allow.begin(), found->second.allow.end());
    joined.deny.insert(joined.deny.end(), found->second.deny.begin(), found->second.deny.end());
  }
  return joined;
}

const ScopeLists& PermissionAuthority::global_scope(std::string_view plugin_key) const {
  // Static, so the returned reference stays valid when the key has no scope.
  static const ScopeLists empty;
  auto found = m_table.global_scopes.find(plugin_key);
  return found == m_table.global_scopes.end() ? empty : found->second;
}

std::shared_ptr<const PermissionAuthority> build_permission_authority(PermissionCatalogue catalogue, GrantTable table) {
  return std::make_shared<const PermissionAuthority>(std::move(catalogue), std::move(table));
}

// For "plugin:app|name" the key is "app" and the command "name", both views into `name`, whose
// text must outlive the decision. The route starts as Refuse, so a return before it is set refuses
// the call.
GateDecision decide_call(const PermissionAuthority& authority, std::string_view name, const CallSource& source,
                         const CallOrigin& origin) {
  constexpr std::string_view prefix = "plugin:";
  GateDecision decision;
  bool is_plugin = name.starts_with(prefix);
  // The own commands need no grant unless the table governs them; the lookup is skipped then.
  if (is_plugin || authority.own_commands_governed()) {
    decision.grants = authority.match_grants(name, source.window_label, source.webview_label, origin);
    if (decision.grants.empty()) return decision;
  }
  if (!is_plugin) {
    // Own commands stay closed to remote pages even when a grant matched.
    if (origin.kind == OriginKind::Remote) return decision;
    decision.route = Route::Handler;
    return decision;
  }
  auto rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return decision;
  decision.plugin_key = rest.substr(0, bar);
  auto command = rest.substr(bar + 1);
  decision.command = command.substr(0, command.find('|'));
  decision.route = Route::Plugin;
  return decision;
}

std::string command_not_allowed(std::string_view name) {
  return fmt::format("Command {} not allowed: it is not granted to this window and page", name);
}

}  // namespace ravlo::shell
