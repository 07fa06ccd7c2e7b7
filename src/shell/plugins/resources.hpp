#pragma once
// Open handles the page refers to by number (files, line readers, HTTP requests), shared by the
// plug-ins that create them and the "resources" group that closes them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

/// A handle's state; released when the last holder lets go after it is closed.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  /// The resource under `rid` if it is of type T, else an error naming the id.
  template <class T>
  Result<std::shared_ptr<T>> get(std::uint32_t rid) const {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(rid);
    if (found != m_entries.end()) {
      if (auto typed = std::dynamic_pointer_cast<T>(found->second)) return typed;
    }
    return make_error(unknown_resource(rid));
  }
  /// False when no resource has that id.
  bool close(std::uint32_t rid);

  static std::string unknown_resource(std::uint32_t rid);

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_next = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> m_entries;
};

/// The process's one table.
ResourceTable& shared_resources();

/// The built-in "resources" group: close.
std::unique_ptr<Plugin> resources_plugin();

}  // namespace ravlo::shell
