#pragma once
// The permission set as the shell applies it: grants, scopes, the published catalogue, and the
// command gate that decides every call from the page.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

/// A self-describing scope value: null, boolean, number, text, list or map (keys in byte order).
using ScopeValue = nlohmann::json;
/// One scope rule: a map from text keys to scope values.
using ScopeRule = nlohmann::json;

/// A compiled glob: "*" any run of characters, "?" one character, "[...]" one of a set ("[!...]"
/// or "[^...]" negated, "a-z" ranges). Matches the whole text; "*" also crosses "/".
class Glob {
 public:
  const std::string& text() const { return m_text; }
  bool matches(std::string_view text) const;

  struct Token {
    enum class Kind { Literal, AnyChar, AnyRun, Set } kind;
    std::string chars;  // Literal: the text; Set: pairs of (low, high) bytes
    bool negated = false;
  };

 private:
  friend Result<Glob> parse_glob(std::string_view pattern);
  std::string m_text;
  std::vector<Token> m_tokens;
  bool m_literal = true;  // no wildcard at all: a plain comparison
};

/// Compiles a glob pattern; an unclosed "[" or an empty set is an error.
[[nodiscard]] Result<Glob> parse_glob(std::string_view pattern);

enum class OriginKind { Local, Remote };

/// Which pages a grant admits: our own content, or remote pages whose URL matches the pattern.
struct ContentOrigin {
  OriginKind kind = OriginKind::Local;
  std::optional<Glob> url_pattern;  // Remote only
};

struct CommandGrant {
  ContentOrigin content_origin;
  std::vector<Glob> window_patterns;
  std::vector<Glob> webview_patterns;
  std::optional<std::uint64_t> scope_number;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct GrantTable {
  GrantMap granted_commands;
  GrantMap refused_commands;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
  bool own_commands_governed = false;
};

// What each command group publishes. Nothing at run time reads it; it travels with the grants.
struct PermissionDef {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeRule>> scope_allow;
  std::optional<std::vector<ScopeRule>> scope_deny;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;  // never 0 when present
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PluginManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionDef, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<nlohmann::json> scope_schema;
};

using PermissionCatalogue = std::map<std::string, PluginManifest, std::less<>>;

/// Where a call comes from, as the gate classifies it.
struct CallOrigin {
  OriginKind kind = OriginKind::Local;
  std::string url;  // the page URL of a remote call
};

/// Local for our content scheme ("ravlo://localhost/..."), or when no page URL is given.
CallOrigin classify_origin(const CallSource& source);

/// The grants that admitted a call, in table order (at most a handful).
using MatchedGrants = std::vector<const CommandGrant*>;

/// The permission set, fixed at start-up and never written afterwards, so readers need no lock.
class PermissionAuthority {
 public:
  PermissionAuthority(PermissionCatalogue catalogue, GrantTable table);

  /// Grants admitting `name` from this window, web view and origin; empty when none does.
  MatchedGrants match_grants(std::string_view name, std::string_view window_label, std::string_view webview_label,
                             const CallOrigin& origin) const;

  /// The allow and deny lists of the matched grants' scopes, joined in grant order.
  ScopeLists command_scope(const MatchedGrants& grants) const;
  /// The scope stored for a plug-in key, or empty lists.
  const ScopeLists& global_scope(std::string_view plugin_key) const;

  bool own_commands_governed() const { return m_table.own_commands_governed; }
  const GrantTable& table() const { return m_table; }
  const PermissionCatalogue& catalogue() const { return m_catalogue; }

 private:
  PermissionCatalogue m_catalogue;
  GrantTable m_table;
};

[[nodiscard]] std::shared_ptr<const PermissionAuthority> build_permission_authority(PermissionCatalogue catalogue,
                                                                                    GrantTable table);

enum class Route { Refuse, Plugin, Handler };

/// What the gate decided for one call.
struct GateDecision {
  Route route = Route::Refuse;
  std::string_view plugin_key;  // Plugin: views into the command name
  std::string_view command;
  MatchedGrants grants;
};

/// Steps 3 to 5 of the gate: match the grants, decide, and split a plug-in name.
GateDecision decide_call(const PermissionAuthority& authority, std::string_view name, const CallSource& source,
                         const CallOrigin& origin);

/// "Command <name> not allowed: ..." for a refused call.
std::string command_not_allowed(std::string_view name);

/// The grants and scopes that came with an admitted plug-in call.
struct ResolvedAccess {
  std::shared_ptr<const PermissionAuthority> authority;  // keeps the grants alive
  MatchedGrants grants;
};

}  // namespace ravlo::shell
