/*
 * Expands short tables of command names into full permission manifests, stored under their plug-in
 * keys. For a row of kGroups, each command becomes an allow and a deny permission, and the default
 * group lists the allow side of the row's first list. The fs manifest starts from the same pairs,
 * then adds command bundles, directory scopes and groups that join one bundle with one scope. The
 * core manifest holds no permissions, only a default group that points at other manifests. Each
 * call to permission_catalogue builds everything anew from constant tables.
 */
#include "context/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlo::context {

namespace {

using shell::PermissionDef;
using shell::PermissionGroup;
using shell::PluginManifest;
using Names = std::initializer_list<std::string_view>;

// Commands of each group, granted ones first (their "allow-" permissions form the default group,
// in this order), then the rest.
struct GroupCommands {
  std::string_view key;
  // Moving a name here from the other list adds its allow permission to the default group; both
  // lists get the allow and deny pair either way.
  Names defaults;
  Names others;
};

// The name lists are views that own nothing. Their backing arrays live as long as this
// namespace-scope table, so the views stay valid whenever the catalogue is built. A new "core:"
// row must also be named in core_manifest, or core's default group will not include it.
const GroupCommands kGroups[] = {
    {"core:app",
     {"version", "name", "identifier", "bundle_type", "shell_version", "register_listener", "remove_listener"},
     {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
      "set_app_theme", "set_dock_visibility"}},
    {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}},
    {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
    {"core:menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"},
     {}},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     {}},
    {"core:resources", {"close"}, {}},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
     {}},
    {"core:webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
      "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
    {"core:window",
     {"get_all_windows",    "scale_factor",
      "inner_position",     "outer_position",
      "inner_size",         "outer_size",
      "is_fullscreen",      "is_minimized",
      "is_maximized",       "is_focused",
      "is_decorated",       "is_resizable",
      "is_maximizable",     "is_minimizable",
      "is_closable",        "is_visible",
      "is_enabled",         "title",
      "current_monitor",    "primary_monitor",
      "monitor_from_point", "available_monitors",
      "cursor_position",    "theme",
      "is_always_on_top",   "internal_toggle_maximize"},
     {"center",
      "close",
      "create",
      "destroy",
      "hide",
      "maximize",
      "minimize",
      "request_user_attention",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "toggle_maximize",
      "unmaximize",
      "unminimize"}},
    {"dialog", {"open", "save", "message", "ask", "confirm"}, {}},
    {"http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}, {}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}, {"hostname"}},
};

// These 25 names give 50 permissions. The bundles in fs_manifest spell their commands out again,
// so a command renamed here must be renamed there too; nothing checks that the lists agree.
const Names kFsCommands = {"copy_file",
                           "create",
                           "exists",
                           "fstat",
                           "ftruncate",
                           "lstat",
                           "mkdir",
                           "open",
                           "read",
                           "read_dir",
                           "read_file",
                           "read_text_file",
                           "read_text_file_lines",
                           "read_text_file_lines_next",
                           "remove",
                           "rename",
                           "seek",
                           "size",
                           "stat",
                           "truncate",
                           "unwatch",
                           "watch",
                           "write",
                           "write_file",
                           "write_text_file"};

// Unlike the groups in kGroups, not all of these are in their plug-in's default group, and
// shell_manifest picks the member itself.
const Names kShellCommands = {"execute", "kill", "open", "spawn", "stdin_write"};

// Directory words of the file-system scopes and the base-directory variables they stand for.
struct DirectoryWord {
  std::string_view word;
  Names variables;
};
// Each word yields three scope permissions and six groups in fs_manifest, so 25 words give 75
// permissions and 150 groups. The word becomes part of their identifiers, while the variables
// become the paths. Only "app" stands for several variables, so its scopes carry rules for five
// directories at once.
const DirectoryWord kDirectoryWords[] = {
    {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
    {"appcache", {"$APPCACHE"}},
    {"appconfig", {"$APPCONFIG"}},
    {"appdata", {"$APPDATA"}},
    {"applocaldata", {"$APPLOCALDATA"}},
    {"applog", {"$APPLOG"}},
    {"audio", {"$AUDIO"}},
    {"cache", {"$CACHE"}},
    {"config", {"$CONFIG"}},
    {"data", {"$DATA"}},
    {"desktop", {"$DESKTOP"}},
    {"document", {"$DOCUMENT"}},
    {"download", {"$DOWNLOAD"}},
    {"exe", {"$EXE"}},
    {"font", {"$FONT"}},
    {"home", {"$HOME"}},
    {"localdata", {"$LOCALDATA"}},
    {"log", {"$LOG"}},
    {"picture", {"$PICTURE"}},
    {"public", {"$PUBLIC"}},
    {"resource", {"$RESOURCE"}},
    {"runtime", {"$RUNTIME"}},
    {"temp", {"$TEMP"}},
    {"template", {"$TEMPLATE"}},
    {"video", {"$VIDEO"}},
};

// Permission identifiers use hyphens where command names use underscores: "read_text_file" becomes
// "read-text-file". Only identifiers go through here; the command lists inside a permission keep
// the underscores.
std::string dashed(std::string_view command) {
  std::string text(command);
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

// Copies the viewed names into strings that the permission owns, so a temporary list passed by a
// caller may end with the call.
std::vector<std::string> strings(Names names) {
  return {names.begin(), names.end()};
}

void add_permission(PluginManifest& manifest, PermissionDef def) {
  // The key is copied out before def is given up by move, so it does not depend on which of the
  // two is constructed first.
  auto id = def.identifier;
  manifest.permissions.emplace(std::move(id), std::move(def));
}

// The identifier is both the map key and a field of the group, so it is copied into each. Members
// are plain names and are not looked up here, so a misspelt one goes unnoticed at this point.
void add_group(PluginManifest& manifest, std::string identifier, std::vector<std::string> members) {
  manifest.groups.emplace(identifier, PermissionGroup{identifier, "", std::move(members)});
}

// The "allow-<command>" and "deny-<command>" pair of every command.
void add_command_pairs(PluginManifest& manifest, Names commands) {
  for (auto command : commands) {
    // For "fetch_send" this gives "allow-fetch-send" and "deny-fetch-send", both holding the
    // command "fetch_send", the first as allowed and the second as denied.
    add_permission(manifest,
                   PermissionDef{.identifier = "allow-" + dashed(command), .allowed_commands = {std::string(command)}});
    add_permission(manifest,
                   PermissionDef{.identifier = "deny-" + dashed(command), .denied_commands = {std::string(command)}});
  }
}

PermissionGroup default_of(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

// For "os", seven default commands and one other give sixteen permissions and a default group of
// seven members. "hostname" has its pair but stays out of the default group.
PluginManifest command_group_manifest(const GroupCommands& group) {
  PluginManifest manifest;
  add_command_pairs(manifest, group.defaults);
  add_command_pairs(manifest, group.others);
  std::vector<std::string> members;
  // The name must be formed exactly as in add_command_pairs, since the group refers to the
  // permission by identifier alone.
  for (auto command : group.defaults) members.push_back("allow-" + dashed(command));
  manifest.default_group = default_of(std::move(members));
  return manifest;
}

// Builds one permission that allows several commands: those of the base list, then the extra ones.
// Duplicates are not removed, so the two lists should not overlap.
PermissionDef bundle(std::string identifier, Names commands, Names more = {}) {
  PermissionDef def{.identifier = std::move(identifier), .allowed_commands = strings(commands)};
  def.allowed_commands.insert(def.allowed_commands.end(), more.begin(), more.end());
  return def;
}

shell::ScopeRule path_rule(std::string text) {
  return {{"path", std::move(text)}};
}

// How far below a directory a scope goes: Children takes the directory and its direct entries,
// Index the directory itself, and Recursive the directory and everything beneath it.
enum class Reach { Children, Index, Recursive };

PermissionDef scope_permission(const DirectoryWord& word, Reach reach) {
  PermissionDef def;
  def.identifier = "scope-" + std::string(word.word);
  // Children adds no suffix, so "scope-temp" is the one-level form, beside "scope-temp-index" and
  // "scope-temp-recursive".
  if (reach == Reach::Index) def.identifier += "-index";
  if (reach == Reach::Recursive) def.identifier += "-recursive";
  std::vector<shell::ScopeRule> rules;
  for (auto variable : word.variables) {
    rules.push_back(path_rule(std::string(variable)));
    if (reach == Reach::Children) rules.push_back(path_rule(std::string(variable) + "/*"));
    if (reach == Reach::Recursive) rules.push_back(path_rule(std::string(variable) + "/**"));
  }
  def.scope_allow = std::move(rules);
  return def;
}

PluginManifest fs_manifest() {
  PluginManifest manifest;
  // The pairs must exist before the next lines extend two of them: indexing a missing identifier
  // would create an empty permission with no identifier of its own.
  add_command_pairs(manifest, kFsCommands);
  // Reading by lines takes a second command for the following lines, so allowing the first one
  // also allows that one. The matching deny permission is left with its single command.
  manifest.permissions["allow-read-text-file-lines"].allowed_commands.push_back("read_text_file_lines_next");
  // After the two additions this permission allows "write_file", "open" and "write".
  auto& write_file = manifest.permissions["allow-write-file"].allowed_commands;
  write_file.push_back("open");
  write_file.push_back("write");

  add_permission(manifest, PermissionDef{.identifier = "deny-webview-data-linux"});
  add_permission(manifest, PermissionDef{.identifier = "deny-webview-data-windows"});

  // These lists are shared, so a change reaches several bundles: read_files feeds "read-files" and
  // "read-all", read_dirs feeds "read-dirs" and "read-meta", and write_files feeds "write-files"
  // and "write-all".
  const Names read_files = {
      "read_file", "read",  "open",  "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
      "stat",      "lstat", "fstat", "exists"};
  const Names read_dirs = {"read_dir", "stat", "lstat", "fstat", "exists"};
  const Names write_files = {"create",    "copy_file", "remove",     "rename",         "truncate",
                             "ftruncate", "write",     "write_file", "write_text_file"};
  add_permission(manifest, bundle("read-files", read_files));
  add_permission(manifest, bundle("read-dirs", read_dirs));
  add_permission(manifest, bundle("read-meta", read_dirs, {"size"}));
  // Eleven file commands plus three more make fourteen, including the two for watching, which
  // "read-files" and "read-dirs" both lack.
  auto read_all = bundle("read-all", read_files, {"read_dir", "watch", "unwatch"});
  add_permission(manifest, std::move(read_all));
  add_permission(manifest, bundle("write-files", write_files));
  add_permission(manifest, bundle("write-all", write_files, {"mkdir"}));
  add_permission(manifest, bundle("create-app-specific-dirs", {"mkdir", "scope-app-index"}));
  add_permission(manifest, bundle("read-app-specific-dirs-recursive",
                                  {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                   "read_text_file_lines_next", "exists", "scope-app-recursive"}));
  add_permission(manifest, PermissionDef{.identifier = "scope"});

  // Each group pairs one command bundle with one scope of the same word. For "temp",
  // "allow-temp-write-recursive" joins "write-all" with "scope-temp-recursive".
  for (const auto& word : kDirectoryWords) {
    add_permission(manifest, scope_permission(word, Reach::Children));
    add_permission(manifest, scope_permission(word, Reach::Index));
    add_permission(manifest, scope_permission(word, Reach::Recursive));
    std::string prefix = "allow-" + std::string(word.word);
    std::string scope = "scope-" + std::string(word.word);
    add_group(manifest, prefix + "-read", {"read-all", scope});
    add_group(manifest, prefix + "-read-recursive", {"read-all", scope + "-recursive"});
    add_group(manifest, prefix + "-write", {"write-all", scope});
    add_group(manifest, prefix + "-write-recursive", {"write-all", scope + "-recursive"});
    // The plain meta group takes the index scope, where the plain read and write groups take the
    // one-level scope, so it covers the directory itself but not its entries.
    add_group(manifest, prefix + "-meta", {"read-meta", scope + "-index"});
    add_group(manifest, prefix + "-meta-recursive", {"read-meta", scope + "-recursive"});
  }
  add_group(manifest, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  manifest.default_group = default_of({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return manifest;
}

PluginManifest shell_manifest() {
  PluginManifest manifest;
  add_command_pairs(manifest, kShellCommands);
  // Only opening is in the default group; the other four commands have to be granted by their own
  // permissions.
  manifest.default_group = default_of({"allow-open"});
  return manifest;
}

PluginManifest core_manifest() {
  PluginManifest manifest;
  // Members are written as a manifest key followed by ":default", so they point into the nine
  // "core:" manifests that kGroups produces, and each of those keys must exist in the catalogue.
  manifest.default_group = default_of({"core:path:default", "core:event:default", "core:window:default",
                                       "core:webview:default", "core:app:default", "core:image:default",
                                       "core:resources:default", "core:menu:default", "core:tray:default"});
  return manifest;
}

}  // namespace

shell::PermissionCatalogue permission_catalogue() {
  shell::PermissionCatalogue catalogue;
  catalogue.emplace("core", core_manifest());
  // Twelve rows join the three manifests made by hand, fifteen in total. The "fs" manifest goes in
  // after "os", so the insertion order here is not the key order.
  for (const auto& group : kGroups) catalogue.emplace(std::string(group.key), command_group_manifest(group));
  catalogue.emplace("fs", fs_manifest());
  catalogue.emplace("shell", shell_manifest());
  return catalogue;
}

}  // namespace ravlo::context
