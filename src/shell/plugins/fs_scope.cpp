/*
 * Turns scope rules into directory patterns and decides with them whether a requested path may be
 * used. file_scope resolves the rule texts into an allow and a deny list, which the admit
 * functions only read. admit_path normalises the request and lets denials win over allowances.
 * admit_command_path wraps it with checks on the request's spelling, which normalising would hide.
 */
#include "shell/plugins/fs_scope.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "shell/paths.hpp"

namespace ravlo::shell {

namespace fs = std::filesystem;

bool PathPattern::matches(const fs::path& normalized) const {
  switch (reach) {
    case Reach::Exact:
      return normalized == dir;
    case Reach::Children:
      return paths::is_within(normalized, dir, paths::Containment::StrictlyInside) && normalized.parent_path() == dir;
    case Reach::Recursive:
      return paths::is_within(normalized, dir, paths::Containment::StrictlyInside);
  }
  return false;
}

namespace {

Result<fs::path> variable_dir(std::string_view variable) {
  if (variable == "$TEMP") return paths::temp_dir();
  if (variable == "$HOME") return paths::home_dir();
  if (variable == "$DOWNLOAD") return paths::download_dir();
  if (variable == "$DESKTOP") return paths::desktop_dir();
  return make_error(fmt::format("unknown base directory variable `{}`", variable));
}

}  // namespace

Result<PathPattern> resolve_path_pattern(std::string_view text) {
  PathPattern pattern;
  std::string_view rest = text;
  if (text.ends_with("/**")) {
    pattern.reach = PathPattern::Reach::Recursive;
    rest.remove_suffix(3);
  } else if (text.ends_with("/*")) {
    pattern.reach = PathPattern::Reach::Children;
    rest.remove_suffix(2);
  }
  if (rest.find_first_of("*?[") != std::string_view::npos) {
    return make_error(fmt::format("unsupported path pattern `{}`", text));
  }
  fs::path base;
  if (rest.starts_with('$')) {
    auto slash = rest.find('/');
    base = TRY(variable_dir(rest.substr(0, slash)));
    if (slash != std::string_view::npos) base /= fs::path(rest.substr(slash + 1));
  } else {
    base = fs::path(rest);
  }
  if (!base.is_absolute()) return make_error(fmt::format("path pattern `{}` is not absolute", text));
  // admit_path normalises the request with the same function; matches compares the two forms
  // directly.
  pattern.dir = paths::normalize(base);
  return pattern;
}

namespace {

// Each distinct pattern text is resolved once: the command scopes repeat the global one's.
void add_rules(const std::vector<nlohmann::json>& rules, std::vector<PathPattern>& out, bool* unreadable,
               std::set<std::string>& seen) {
  for (const auto& rule : rules) {
    auto path = rule.find("path");
    // Starts as an error, so an entry that is no object or has no string "path" ends in the
    // unreadable branch below.
    Result<PathPattern> pattern = make_error("rule without a path");
    if (rule.is_object() && path != rule.end() && path->is_string()) {
      const auto& text = path->get_ref<const std::string&>();
      // Skipping a repeat loses nothing: its first occurrence was already either stored or flagged
      // as unreadable.
      if (!seen.insert(text).second) continue;
      pattern = resolve_path_pattern(text);
    }
    if (pattern) {
      out.push_back(std::move(*pattern));
    } else if (unreadable != nullptr) {
      *unreadable = true;
    }
    // An allow rule that cannot be read admits nothing.
  }
}

}  // namespace

FileScope file_scope(const ScopeLists& global, const ScopeLists& command) {
  FileScope scope;
  // Two sets, so that a text listed under both allow and deny still reaches both lists.
  std::set<std::string> allow_seen, deny_seen;
  add_rules(global.allow, scope.allow, nullptr, allow_seen);
  add_rules(command.allow, scope.allow, nullptr, allow_seen);
  add_rules(global.deny, scope.deny, &scope.deny_unreadable, deny_seen);
  add_rules(command.deny, scope.deny, &scope.deny_unreadable, deny_seen);
  return scope;
}

Result<fs::path> admit_path(const FileScope& scope, std::string_view requested) {
  // System calls stop at the first NUL and would act on a shorter path than the one checked here.
  if (requested.find('\0') != std::string_view::npos) return make_error("forbidden path: it contains a NUL byte");
  fs::path path(requested);
  if (!path.is_absolute()) {
    return make_error(fmt::format("forbidden path: {} (a relative path is not allowed)", requested));
  }
  auto normalized = paths::normalize(path);
  auto forbidden = [&] { return make_error(fmt::format("forbidden path: {}", requested)); };
  if (scope.deny_unreadable) return forbidden();
  // Runs before any allow pattern is looked at, so even an exact allow rule cannot reopen a denied
  // path.
  for (const auto& pattern : scope.deny) {
    if (pattern.matches(normalized)) return forbidden();
  }
  // The whole list is scanned before deciding, which makes the order of the rules irrelevant: an
  // exact rule counts even when it follows the wildcard rule for the same directory.
  bool named = false, base = false;
  for (const auto& pattern : scope.allow) {
    if (pattern.reach == PathPattern::Reach::Exact) {
      named = named || pattern.matches(normalized);
    } else {
      base = base || normalized == pattern.dir;
    }
  }
  if (named) return normalized;
  // A base directory stays out of reach even inside another area: removing or renaming it
  // would take the whole area with it.
  if (base) {
    return make_error(fmt::format("forbidden path: {} (only what is inside this directory is in scope)", requested));
  }
  // Only wildcard patterns can still match here, as an exact match has returned above.
  for (const auto& pattern : scope.allow) {
    if (pattern.matches(normalized)) return normalized;
  }
  return forbidden();
}

Result<fs::path> admit_command_path(const FileScope& scope, std::string_view requested) {
  // NUL bytes and relative paths get admit_path's own refusal first.
  if (requested.find('\0') == std::string_view::npos && requested.starts_with('/') &&
      paths::has_dot_dot(fs::path(requested))) {
    return make_error(fmt::format(
        "forbidden path: {} (a \"..\" component is not allowed: after a symbolic link it leads elsewhere)", requested));
  }
  // The ".." test has to come before this call, because the normalised result no longer shows such
  // a component.
  auto admitted = TRY(admit_path(scope, requested));
  struct stat info {};
  // lstat describes the link itself, where stat would describe its target. When it fails, as for a
  // file yet to be created, the path stays admitted.
  if (paths::ends_in_directory_step(fs::path(requested)) && ::lstat(admitted.c_str(), &info) == 0 &&
      S_ISLNK(info.st_mode)) {
    return make_error(
        fmt::format("forbidden path: {} (a trailing \"/\" or \".\" after a symbolic link is not allowed)", requested));
  }
  return admitted;
}

}  // namespace ravlo::shell
