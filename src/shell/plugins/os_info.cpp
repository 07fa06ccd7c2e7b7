// The "os" plug-in: facts about the operating system the shell runs on.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shell/plugins/registry.hpp"

namespace ravlo::shell {

namespace {

enum class UnameField { Machine, Release, NodeName };

// The struct is local, so the chosen array is copied into the returned string. A failing uname
// gives "unknown" instead of an error, so callers need no error path.
std::string uname_field(UnameField field) {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  switch (field) {
    case UnameField::Machine:
      return names.machine;
    case UnameField::Release:
      return names.release;
    case UnameField::NodeName:
      return names.nodename;
  }
  return "unknown";
}

// The user's language as a BCP 47 tag ("de-DE" from "de_DE.UTF-8"), or null when unset or "C".
nlohmann::json locale_tag() {
  // The first variable with a value decides, even when it yields null: LC_ALL=C hides
  // LANG=de_DE.UTF-8.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    // Trimmed before the comparison, so "C.UTF-8" counts as "C"; "de_DE@euro" becomes "de_DE".
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX" || tag.empty()) return nullptr;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return nullptr;
}

// Replies on the calling thread. Architecture, version and host name come from uname and the
// locale from the environment at each call; the others are fixed answers for Linux. Each matching
// branch returns with its reply, so a call is answered exactly once.
class OsInfoPlugin final : public Plugin {
 public:
  std::string_view key() const override { return "os"; }
  void handle(PluginRequest request) override {
    const auto& command = request.command;
    auto& call = request.call;
    if (command == "arch") return respond_to_call(call, uname_field(UnameField::Machine));
    if (command == "exe_extension") return respond_to_call(call, std::string());
    if (command == "family") return respond_to_call(call, std::string("unix"));
    if (command == "locale") return respond_to_call(call, locale_tag());
    if (command == "os_type" || command == "platform") return respond_to_call(call, std::string("linux"));
    // This is the kernel's release, not the distribution's version.
    if (command == "version") return respond_to_call(call, uname_field(UnameField::Release));
    if (command == "hostname") return respond_to_call(call, uname_field(UnameField::NodeName));
    respond_to_call(call, make_error(command_not_found(call.name)));
  }
};

}  // namespace

std::unique_ptr<Plugin> os_info_plugin() {
  return std::make_unique<OsInfoPlugin>();
}

}  // namespace ravlo::shell
