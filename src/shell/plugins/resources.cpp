/*
 * Keeps handles under numeric ids behind one mutex and lets the page drop them. Code that opens a
 * handle adds it to the shared table and passes on the id; the "close" command later removes that
 * entry, or answers with an error if the id is unknown.
 */
#include "shell/plugins/resources.hpp"

#include <fmt/format.h>

#include "shell/args.hpp"

namespace ravlo::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(m_mutex);
  // Ids are never reused within a run, so a stale id cannot reach a newer handle.
  std::uint32_t rid = m_next++;
  m_entries.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
  // Declared before the lock so that it is destroyed after it: a destructor run by this release
  // finds the mutex free and may take its time or use the table itself.
  std::shared_ptr<Resource> released;
  std::lock_guard lock(m_mutex);
  auto found = m_entries.find(rid);
  if (found == m_entries.end()) return false;
  released = std::move(found->second);
  m_entries.erase(found);
  return true;
}

std::string ResourceTable::unknown_resource(std::uint32_t rid) {
  return fmt::format("no open resource with id {}", rid);
}

ResourceTable& shared_resources() {
  static ResourceTable table;
  return table;
}

namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view key() const override { return "resources"; }
  void handle(PluginRequest request) override {
    auto& call = request.call;
    if (request.command != "close") return respond_to_call(call, make_error(command_not_found(call.name)));
    auto rid = read_u32_arg(call, "close", "rid");
    if (!rid) return respond_to_call(call, make_error(rid.error()));
    if (!shared_resources().close(*rid))
      return respond_to_call(call, make_error(ResourceTable::unknown_resource(*rid)));
    respond_to_call(call, std::monostate{});
  }
};

}  // namespace

std::unique_ptr<Plugin> resources_plugin() {
  return std::make_unique<ResourcesPlugin>();
}

}  // namespace ravlo::shell
