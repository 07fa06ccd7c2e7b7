// The built-in "app" group: the application's identity, and listeners for application events.
#include <fmt/format.h>

#include <mutex>
#include <set>

#include "shell/args.hpp"
#include "shell/plugins/builtin.hpp"

#ifndef RAVLO_SHELL_VERSION
#error "RAVLO_SHELL_VERSION must be defined by the build"
#endif

namespace ravlo::shell {

namespace {

// Answers identity commands from values fixed at construction, which need no lock, and keeps the
// listener registrations under m_mutex. run() returns either a value or an error, and handle()
// passes both on through the same single respond_to_call(), so a new command only has to return
// its result.
class AppPlugin final : public Plugin {
 public:
  AppPlugin(ProductInfo product, std::string identifier)
      : m_product(std::move(product)), m_identifier(std::move(identifier)) {}
  std::string_view key() const override { return "app"; }

  void handle(PluginRequest request) override {
    auto& call = request.call;
    respond_to_call(call, run(request.command, call));
  }

 private:
  Result<ReplyValue> run(const std::string& command, CommandCall& call) {
    // Not installed from a package format this shell knows.
    if (command == "bundle_type") return nlohmann::json(nullptr);
    if (command == "identifier") return m_identifier;
    if (command == "name") return m_product.name;
    if (command == "version") return m_product.version.text();
    if (command == "shell_version") return std::string(RAVLO_SHELL_VERSION);
    if (command == "register_listener" || command == "remove_listener") {
      // Reading the argument before taking the lock keeps the locked part to the listener set
      // alone.
      auto event = TRY(read_string_arg(call, command, "event"));
      // One lock spans the find and the erase, so no other thread can remove the entry between
      // them.
      std::lock_guard lock(m_mutex);
      if (command == "register_listener") {
        m_listeners.insert(std::move(event));
        return std::monostate{};
      }
      auto found = m_listeners.find(event);
      if (found == m_listeners.end()) return make_error(fmt::format("no application listener for `{}`", event));
      // Erasing by iterator removes one registration; erasing by name would drop them all. After
      // registering "x" twice, two removals succeed and a third reports an error.
      m_listeners.erase(found);
      return std::monostate{};
    }
    return make_error(command_not_found(call.name));
  }

  ProductInfo m_product;
  std::string m_identifier;
  std::mutex m_mutex;
  std::multiset<std::string> m_listeners;  // the shell sends no application events on Linux yet
};

// Answers every command with an error that names it, so a page calling this group gets an
// explanation without the command being looked at.
class UnavailablePlugin final : public Plugin {
 public:
  explicit UnavailablePlugin(std::string key) : m_key(std::move(key)) {}
  std::string_view key() const override { return m_key; }
  void handle(PluginRequest request) override {
    respond_to_call(request.call, make_error(not_available(request.call.name)));
  }

 private:
  std::string m_key;
};

}  // namespace

std::string not_available(std::string_view name) {
  return fmt::format("{} is not available in this shell", name);
}

std::unique_ptr<Plugin> app_plugin(ProductInfo product, std::string identifier) {
  return std::make_unique<AppPlugin>(std::move(product), std::move(identifier));
}

std::unique_ptr<Plugin> unavailable_plugin(std::string key) {
  return std::make_unique<UnavailablePlugin>(std::move(key));
}

}  // namespace ravlo::shell
