#include "shell/plugins/registry.hpp"

#include <fmt/format.h>

#include <string>

namespace ravlo::shell {

namespace {

// Stands in for a plug-in whose commands are not built yet: it takes its key and refuses clearly.
class UnavailablePlugin final : public Plugin {
 public:
  explicit UnavailablePlugin(std::string key) : m_key(std::move(key)) {}
  std::string_view key() const override { return m_key; }
  void handle(PluginRequest request) override {
    respond_to_call(request.call, make_error(fmt::format("{} is not available in this shell", request.call.name)));
  }

 private:
  std::string m_key;
};

// Answers the product's name and version until the full application group replaces it.
class AppInfoPlugin final : public Plugin {
 public:
  explicit AppInfoPlugin(ProductInfo info) : m_info(std::move(info)) {}
  std::string_view key() const override { return "app"; }
  void handle(PluginRequest request) override {
    if (request.command == "name") return respond_to_call(request.call, std::string(m_info.name));
    if (request.command == "version") return respond_to_call(request.call, m_info.version.text());
    respond_to_call(request.call, make_error(command_not_found(request.call.name)));
  }

 private:
  ProductInfo m_info;
};

}  // namespace

std::unique_ptr<Plugin> os_info_plugin() {
  return std::make_unique<UnavailablePlugin>("os");
}
std::unique_ptr<Plugin> http_client_plugin() {
  return std::make_unique<UnavailablePlugin>("http");
}
std::unique_ptr<Plugin> process_plugin() {
  return std::make_unique<UnavailablePlugin>("shell");
}
std::unique_ptr<Plugin> file_system_plugin() {
  return std::make_unique<UnavailablePlugin>("fs");
}
std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<UnavailablePlugin>("dialog");
}

std::vector<std::unique_ptr<Plugin>> builtin_plugins(const ApplicationContext& context) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<AppInfoPlugin>(context.product_info));
  return plugins;
}

}  // namespace ravlo::shell
