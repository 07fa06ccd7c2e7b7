/*
 * Turns a constant table of plug-in commands into the grant table that decides what the main
 * window may call. Each row becomes one entry keyed by plug-in and command, with one or two grants
 * that may refer to a numbered scope. The scopes are filled in afterwards under the same numbers,
 * so rows and scope assignments must be changed together. The three HTTP hosts come from macros
 * that the build has to define, and compilation stops if one is absent.
 */
#include "context/grants.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#ifndef RAVLO_BACKEND_HOST
#error "RAVLO_BACKEND_HOST must be defined by the build"
#endif
#ifndef RAVLO_FONT_CSS_HOST
#error "RAVLO_FONT_CSS_HOST must be defined by the build"
#endif
#ifndef RAVLO_FONT_FILE_HOST
#error "RAVLO_FONT_FILE_HOST must be defined by the build"
#endif

namespace ravlo::context {

namespace {

// One row of the table: a command and the scope numbers of its grants (0: a grant without scope).
struct Row {
  std::string_view key;
  std::string_view command;
  // Slot i belongs to grant i. Unused slots stay 0, which is why 0 cannot serve as a real scope
  // number.
  std::array<std::uint64_t, 2> scopes{};
  // Kept apart from the scopes because one and two unscoped grants would both read as two zeros.
  // It must not exceed 2, since grant_table uses it to index the array.
  int grants = 1;
};

// Makes a row with two grants. With no numbers given, both are unscoped, as for "exists"; "remove"
// passes 0 and 2, so its first grant has no scope and its second uses scope 2.
constexpr Row two(std::string_view key, std::string_view command, std::uint64_t first = 0, std::uint64_t second = 0) {
  return Row{key, command, {first, second}, 2};
}
// Makes a row with a single grant tied to the given scope, which grant_table must fill under that
// number.
constexpr Row scoped(std::string_view key, std::string_view command, std::uint64_t scope) {
  return Row{key, command, {scope, 0}, 1};
}

// In byte order of the whole key "plugin:<key>|<command>".
constexpr Row kRows[] = {
    {"app", "bundle_type"},
    {"app", "identifier"},
    {"app", "name"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "shell_version"},
    {"app", "version"},
    {"dialog", "ask"},
    {"dialog", "confirm"},
    {"dialog", "message"},
    {"dialog", "open"},
    {"dialog", "save"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"fs", "copy_file"},
    {"fs", "create"},
    two("fs", "exists"),
    two("fs", "fstat"),
    {"fs", "ftruncate"},
    two("fs", "lstat"),
    scoped("fs", "mkdir", 1),
    {"fs", "open"},
    {"fs", "read"},
    {"fs", "read_dir"},
    {"fs", "read_file"},
    {"fs", "read_text_file"},
    {"fs", "read_text_file_lines"},
    {"fs", "read_text_file_lines_next"},
    two("fs", "remove", 0, 2),
    {"fs", "rename"},
    {"fs", "seek"},
    two("fs", "stat"),
    {"fs", "truncate"},
    {"fs", "write"},
    {"fs", "write_file"},
    {"fs", "write_text_file"},
    scoped("http", "fetch", 5),
    scoped("http", "fetch_cancel", 6),
    scoped("http", "fetch_cancel_body", 9),
    scoped("http", "fetch_read_body", 8),
    scoped("http", "fetch_send", 7),
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "new"},
    {"image", "rgba"},
    {"image", "size"},
    {"menu", "append"},
    {"menu", "create_default"},
    {"menu", "get"},
    {"menu", "insert"},
    {"menu", "is_checked"},
    {"menu", "is_enabled"},
    {"menu", "items"},
    {"menu", "new"},
    {"menu", "popup"},
    {"menu", "prepend"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"},
    {"menu", "set_checked"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_text"},
    {"menu", "text"},
    {"os", "arch"},
    {"os", "exe_extension"},
    {"os", "family"},
    {"os", "locale"},
    {"os", "os_type"},
    {"os", "platform"},
    {"os", "version"},
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    {"resources", "close"},
    scoped("shell", "execute", 3),
    scoped("shell", "open", 4),
    {"shell", "spawn"},
    {"shell", "stdin_write"},
    {"tray", "get_by_id"},
    {"tray", "new"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"webview", "get_all_webviews"},
    {"webview", "internal_toggle_devtools"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "available_monitors"},
    {"window", "current_monitor"},
    {"window", "cursor_position"},
    {"window", "get_all_windows"},
    {"window", "inner_position"},
    {"window", "inner_size"},
    {"window", "internal_toggle_maximize"},
    {"window", "is_always_on_top"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "is_enabled"},
    {"window", "is_focused"},
    {"window", "is_fullscreen"},
    {"window", "is_maximizable"},
    {"window", "is_maximized"},
    {"window", "is_minimizable"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "monitor_from_point"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "primary_monitor"},
    {"window", "scale_factor"},
    {"window", "theme"},
    {"window", "title"},
};

// The same text as the window label set in app_context.cpp. It has no wildcard, so renaming the
// window there without changing this would leave the grants matching no window.
constexpr std::string_view kWindowPattern = "main";

shell::ScopeRule path_rule(std::string_view pattern) {
  return {{"path", pattern}};
}

// The parameters come as name then command, while the rule lists its fields alphabetically. "args"
// holds a boolean and the others text, so a rule's values are not all of one type.
shell::ScopeRule program_rule(std::string_view name, std::string_view cmd) {
  return {{"args", true}, {"cmd", cmd}, {"name", name}};
}

std::vector<shell::ScopeRule> http_rules() {
  HttpHosts hosts = http_hosts();
  std::vector<shell::ScopeRule> rules;
  // The scheme goes in front of the host and a slash with a wildcard behind it, so the build must
  // supply bare host names, without scheme or path.
  for (const auto& host : {hosts.backend, hosts.font_css, hosts.font_files}) {
    rules.push_back({{"url", "https://" + host + "/*"}});
  }
  return rules;
}

}  // namespace

// The macros must expand to string literals, in the order of the struct's fields, because the
// initialisation goes by position.
HttpHosts http_hosts() {
  return {RAVLO_BACKEND_HOST, RAVLO_FONT_CSS_HOST, RAVLO_FONT_FILE_HOST};
}

Result<shell::GrantTable> grant_table() {
  shell::GrantTable table;
  for (const Row& row : kRows) {
    std::vector<shell::CommandGrant> grants;
    for (int i = 0; i < row.grants; ++i) {
      shell::CommandGrant grant;
      // A pattern that fails to compile leaves the function at once with the error, and the partly
      // filled table is dropped. The caller in app_context.cpp turns that error into a
      // ContextBuildError.
      grant.window_patterns.push_back(TRY(shell::parse_glob(kWindowPattern)));
      // For 0 the number is left unset, so the grant carries no reference to a scope.
      if (row.scopes[i] != 0) grant.scope_number = row.scopes[i];
      grants.push_back(std::move(grant));
    }
    std::string key = "plugin:";
    // For the "remove" row the key is "plugin:fs|remove", and both of its grants are stored
    // together under it.
    key.append(row.key).append("|").append(row.command);
    table.granted_commands.emplace(std::move(key), std::move(grants));
  }

  auto& scopes = table.command_scopes;
  // Scopes 1 and 2 hold equal rules but belong to different commands, "mkdir" and "remove", so
  // either can be changed alone.
  scopes[1].allow = {path_rule("$TEMP/**"), path_rule("$DOWNLOAD/**"), path_rule("$HOME/**")};
  scopes[2].allow = {path_rule("$TEMP/**"), path_rule("$DOWNLOAD/**"), path_rule("$HOME/**")};
  // Scope 3 belongs to "execute" and scope 4 to the shell's "open". The first lists programs and
  // the second paths, so the rules have different fields.
  scopes[3].allow = {program_rule("unzip", "/usr/bin/unzip"), program_rule("open", "/usr/bin/open"),
                     program_rule("explorer", "explorer"), program_rule("xdg-open", "xdg-open")};
  scopes[4].allow = {path_rule("$DOWNLOAD/**"), path_rule("$HOME/**")};
  // The five HTTP commands have a number each, 5 to 9, and each number gets its own copy of the
  // same three host rules.
  for (std::uint64_t number = 5; number <= 9; ++number) scopes[number].allow = http_rules();

  table.global_scopes["fs"].allow = {path_rule("$TEMP/**"), path_rule("$DOWNLOAD/**"), path_rule("$DESKTOP/**"),
                                     path_rule("$HOME/**")};
  table.own_commands_governed = false;
  return table;
}

}  // namespace ravlo::context
