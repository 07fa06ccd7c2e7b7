#pragma once
// What the shell needs to run the application, fixed when the program is built.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/call.hpp"

namespace ravlo::shell {

class PermissionAuthority;  // the gate's view of the permission set

struct WindowSpec {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Ravlo";
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<bool> devtools;
  // The remaining platform switches keep the shell's defaults and are not consulted on Linux.
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  std::string text() const;
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors, description, lib_name;
};

struct Icon {
  const std::uint8_t* rgba = nullptr;  // constant data, referenced in place
  std::uint32_t width = 0, height = 0;
};

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> app_version;
  std::string app_identifier;
  std::vector<WindowSpec> windows;
  std::string dev_address;  // parsed, never consulted at run time
  std::string frontend_dir;
  std::vector<std::string> icon_files;
  std::optional<std::vector<std::string>> external_executables;
  std::map<std::string, nlohmann::json> plugin_settings;
};

/// The embedded web assets, as the shell asks for them.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual void setup_assets() {}
  /// Decoded bytes of the file under `key` ("/index.html"), or nothing.
  virtual std::optional<Bytes> read_asset(std::string_view key) const = 0;
  /// (key, stored bytes) pairs in table order, undecoded.
  virtual std::vector<std::pair<std::string_view, std::string_view>> list_assets() const = 0;
  virtual std::vector<std::string> page_csp_hashes(std::string_view page_key) const = 0;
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
