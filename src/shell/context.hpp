#pragma once
// What the shell needs to run the application, fixed when the program is built.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/call.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

class PermissionAuthority;  // the gate's view of the permission set

/// An absolute web address split into its parts (parsed with libcurl's URL parser).
struct WebUrl {
  std::string text;  // normalised form, e.g. "http://localhost:1420/"
  std::string scheme, host, path;
  std::optional<std::uint16_t> port;
  bool operator==(const WebUrl&) const = default;
};

/// Parses an absolute http(s) or other URL; relative text is an error.
[[nodiscard]] Result<WebUrl> parse_web_url(std::string_view text);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

/// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (semantic versioning 2.0.0).
[[nodiscard]] Result<SemVer> parse_version_text(std::string_view text);

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

struct Position {
  double x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

/// Keeps a window inside the monitor: on/off, or a margin in logical pixels.
using PreventOverflow = std::variant<bool, Position>;

/// The platform's blur/material settings; never set by this application.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<double> radius;
  bool operator==(const WindowEffects&) const = default;
};

/// One window. Sizes and positions are logical pixels. Defaults are the shell's own;
/// the application's values are set in the context build.
struct WindowSpec {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path inside the embedded assets, or an absolute address
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "app";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;

  bool operator==(const WindowSpec&) const = default;
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors, description, lib_name;
  bool operator==(const ProductInfo&) const = default;
};

struct Icon {
  const std::uint8_t* rgba = nullptr;  // constant data, referenced in place
  std::uint32_t width = 0, height = 0;
  bool operator==(const Icon&) const = default;
};

enum class PagePattern { plain, isolation };

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
  bool operator==(const AssetProtocol&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_csp_hashes = false;  // forbid the shell to add its own hashes to a policy
  AssetProtocol asset_protocol;
  PagePattern pattern = PagePattern::plain;
  std::vector<nlohmann::json> capabilities;
  std::optional<std::map<std::string, std::string>> response_headers;
  bool freeze_prototype = false;
  bool operator==(const SecuritySettings&) const = default;
};

struct TrayIconSpec {
  std::string icon_path;
  bool operator==(const TrayIconSpec&) const = default;
};

struct ApplicationSection {
  std::vector<WindowSpec> windows;
  SecuritySettings security;
  std::optional<TrayIconSpec> tray_icon;
  bool macos_private_api = false;
  bool with_global_api = false;
  bool enable_gtk_app_id = false;
  bool operator==(const ApplicationSection&) const = default;
};

/// Where the built front end lives: a directory of files or a remote address.
using FrontendSource = std::variant<std::string, WebUrl>;

struct BuildSettings {
  std::optional<WebUrl> dev_address;  // parsed, never consulted at run time
  std::optional<FrontendSource> frontend_dir;
  std::optional<std::string> runner;
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
  bool operator==(const BuildSettings&) const = default;
};

/// Packaging defaults per target platform; the fields the shell fills in itself.
struct RpmBundleSettings {
  std::string release = "1";
  std::uint32_t epoch = 0;
  std::string compression = "gzip";
  bool operator==(const RpmBundleSettings&) const = default;
};
struct MacosBundleSettings {
  std::string minimum_system_version = "10.13";
  bool hardened_runtime = true;
  bool operator==(const MacosBundleSettings&) const = default;
};
struct IosBundleSettings {
  std::string minimum_system_version = "14.0";
  bool operator==(const IosBundleSettings&) const = default;
};
struct BundleSettings {
  bool active = false;
  std::vector<std::string> targets;  // empty: every format of the platform
  std::vector<std::string> icon_files;
  std::optional<std::vector<std::string>> external_executables;
  RpmBundleSettings rpm;
  MacosBundleSettings macos;
  IosBundleSettings ios;
  bool operator==(const BundleSettings&) const = default;
};

/// The shell's default packaging record; the context takes its per-platform parts from it.
[[nodiscard]] BundleSettings default_bundle_settings();

struct AppSettings {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> app_version;
  std::string app_identifier;
  ApplicationSection app;
  BuildSettings build_settings;
  BundleSettings bundle_settings;
  std::map<std::string, nlohmann::json> plugin_settings;
  bool operator==(const AppSettings&) const = default;
};

enum class ContentHashKind { script, style };

/// A content-security source expression "'sha256-<base64>'".
struct ContentHash {
  ContentHashKind kind = ContentHashKind::script;
  std::string_view source;
  bool operator==(const ContentHash&) const = default;
};

/// The embedded web assets, as the shell asks for them.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  /// Called once during the shell's start-up.
  virtual void setup_assets(const AppHandle& app) const = 0;
  /// Decoded bytes of the file under `key` ("/index.html"), or nothing.
  virtual std::optional<Bytes> read_asset(std::string_view key) const = 0;
  /// (key, stored bytes) pairs in table order, undecoded.
  virtual std::vector<std::pair<std::string_view, std::string_view>> list_assets() const = 0;
  virtual std::vector<ContentHash> page_csp_hashes(std::string_view page_key) const = 0;
};

struct ApplicationContext {
  AppSettings settings;
  std::shared_ptr<const AssetSource> asset_source;
  std::optional<Icon> window_icon;
  std::optional<Bytes> application_icon;
  ProductInfo product_info;
  std::shared_ptr<const PermissionAuthority> permission_authority;
  std::optional<std::vector<std::string>> extra_scripts;
};

}  // namespace ravlo::shell
