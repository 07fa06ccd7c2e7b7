#include "context/app_context.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "context/asset_table.hpp"
#include "context/catalogue.hpp"
#include "context/grants.hpp"
#include "shell/permissions.hpp"

namespace ravlo::context {

namespace {

// A failed parse of one of our constants is a bug in the program, not an input error.
template <class T>
T expect_value(Result<T> result) {
  if (!result) throw ContextBuildError(fmt::format("called `Result::unwrap()` on an `Err` value: {}", result.error()));
  return std::move(*result);
}

shell::WindowSpec main_window() {
  shell::WindowSpec window;  // the shell's defaults, then the six values of our own
  window.label = "main";
  window.url = "index.html";
  window.title = "Ravlo";
  window.width = 1280;
  window.height = 800;
  window.resizable = false;
  window.maximized = true;
  window.devtools = true;
  return window;
}

}  // namespace

namespace detail {

shell::ApplicationContext build_app_context(const ParsedTexts& texts) {
  // Filled in place: moving a finished AppSettings trips GCC 12's maybe-uninitialized warning.
  shell::ApplicationContext context;
  shell::AppSettings& settings = context.settings;
  settings.product_name = "Ravlo";
  settings.app_version = std::string(texts.version);
  settings.app_identifier = "com.brenik.ravlo";

  settings.app.windows.push_back(main_window());
  // No content-security policy, no asset protocol, no extra headers: the defaults say so.
  settings.app.security = shell::SecuritySettings{};
  settings.app.tray_icon = std::nullopt;

  settings.build_settings.dev_address = expect_value(shell::parse_web_url(texts.dev_address));
  settings.build_settings.frontend_dir = shell::FrontendSource(std::string("../dist"));

  auto& bundle = settings.bundle_settings;
  bundle.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  bundle.external_executables = std::vector<std::string>{"bin/ffmpeg"};
  bundle.rpm = shell::default_bundle_settings().rpm;
  bundle.macos = shell::default_bundle_settings().macos;
  bundle.ios = shell::default_bundle_settings().ios;

  context.asset_source = std::make_shared<AssetTable>(embedded_assets());

  context.product_info.name = "Ravlo";
  context.product_info.version = expect_value(shell::parse_version_text(std::string(texts.version)));
  context.product_info.authors = "The Ravlo developers";
  context.product_info.description = "Animated device mock-ups turned into videos";
  context.product_info.lib_name = "ravlo";

  shell::PermissionCatalogue catalogue = permission_catalogue();
  shell::GrantTable grants = expect_value(grant_table());
  context.permission_authority = shell::build_permission_authority(std::move(catalogue), std::move(grants));

  context.application_icon = std::nullopt;
  context.window_icon = shell::Icon{window_icon_rgba.data(), 32, 32};
  context.extra_scripts = std::nullopt;
  return context;
}

}  // namespace detail

shell::ApplicationContext build_app_context() {
  return detail::build_app_context(detail::ParsedTexts{});
}

shell::ApplicationContext context_thread() {
  return build_app_context();
}

}  // namespace ravlo::context
