// The built-in "path" group: the user's base directories and lexical path operations.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/args.hpp"
#include "shell/os.hpp"
#include "shell/paths.hpp"
#include "shell/plugins/builtin.hpp"

namespace ravlo::shell {

namespace {

namespace fs = std::filesystem;

// $XDG_<name> when it is absolute, else $HOME/<fallback>.
Result<fs::path> xdg_home(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return paths::normalize(value);
  }
  return TRY(paths::home_dir()) / fallback;
}

// Prefers the directory the user has configured; without one, "DOCUMENTS" gives $HOME/Documents.
// An error can come only from the fallback, when the home directory cannot be found.
Result<fs::path> user_dir(const char* xdg_name, const char* fallback) {
  if (auto dir = paths::xdg_user_dir(xdg_name)) return *dir;
  return TRY(paths::home_dir()) / fallback;
}

// Maps the page's directory name to a path; the app names add `identifier` below the matching XDG
// directory. With XDG_CONFIG_HOME unset, home /home/u and identifier org.demo, "appConfig" gives
// /home/u/.config/org.demo. TRY hands an error from the home lookup straight to the caller.
Result<fs::path> base_directory(std::string_view name, const std::string& identifier) {
  if (name == "home") return paths::home_dir();
  if (name == "temp") return paths::temp_dir();
  if (name == "download") return paths::download_dir();
  if (name == "desktop") return paths::desktop_dir();
  if (name == "document") return user_dir("DOCUMENTS", "Documents");
  if (name == "picture") return user_dir("PICTURES", "Pictures");
  if (name == "video") return user_dir("VIDEOS", "Videos");
  if (name == "audio") return user_dir("MUSIC", "Music");
  if (name == "public") return user_dir("PUBLICSHARE", "Public");
  if (name == "template") return user_dir("TEMPLATES", "Templates");
  if (name == "cache") return xdg_home("XDG_CACHE_HOME", ".cache");
  if (name == "config") return xdg_home("XDG_CONFIG_HOME", ".config");
  if (name == "data" || name == "localData") return xdg_home("XDG_DATA_HOME", ".local/share");
  if (name == "font") return TRY(xdg_home("XDG_DATA_HOME", ".local/share")) / "fonts";
  // No fallback here: unlike the XDG directories above, this one has no fixed place under the home
  // directory.
  if (name == "runtime") {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return make_error("the runtime directory is not set (XDG_RUNTIME_DIR)");
    return paths::normalize(value);
  }
  if (name == "appConfig") return TRY(xdg_home("XDG_CONFIG_HOME", ".config")) / identifier;
  if (name == "appData" || name == "appLocalData") return TRY(xdg_home("XDG_DATA_HOME", ".local/share")) / identifier;
  if (name == "appCache") return TRY(xdg_home("XDG_CACHE_HOME", ".cache")) / identifier;
  if (name == "appLog") return TRY(xdg_home("XDG_DATA_HOME", ".local/share")) / identifier / "logs";
  if (name == "resource" || name == "executable") {
    auto exe = TRY(os::executable_path());
    // For a binary at /opt/demo/bin/app, "resource" is /opt/demo/bin, while "executable" is the
    // binary itself, not its directory.
    return name == "resource" ? exe.parent_path() : exe;
  }
  return make_error(fmt::format("unknown base directory `{}`", name));
}

// One element that json_to_string refuses fails the whole list, so no command works on a partial
// path. An empty list is accepted and gives an empty vector.
Result<std::vector<std::string>> read_path_list(const CommandCall& call, std::string_view command) {
  const auto* value = TRY(read_arg_json(call, command, "paths", Presence::Required));
  if (!value->is_array()) return make_error(arg_error(command, "paths", "expected a list of strings"));
  std::vector<std::string> parts;
  for (const auto& item : *value) {
    auto text = json_to_string(item);
    if (!text) return make_error(arg_error(command, "paths", text.error()));
    parts.push_back(std::move(*text));
  }
  return parts;
}

// The parts "/a", "b", "c" give "/a/b/c", while "/a", "/b" give "/b". No parts give an empty path;
// normalising is left to the callers.
fs::path joined(const std::vector<std::string>& parts) {
  fs::path path;
  for (const auto& part : parts) path /= part;  // an absolute part starts over, as in the shell
  return path;
}

std::string text(const fs::path& path) {
  return path.string();
}

// Works out paths and replies on the calling thread. Failures inside run come back through TRY as
// the Result that handle sends, so there is a single place that replies.
class PathPlugin final : public Plugin {
 public:
  explicit PathPlugin(std::string identifier) : m_identifier(std::move(identifier)) {}
  std::string_view key() const override { return "path"; }
  void handle(PluginRequest request) override {
    auto& call = request.call;
    respond_to_call(call, run(request.command, call));
  }

 private:
  Result<ReplyValue> run(const std::string& command, CommandCall& call) {
    if (command == "resolve_directory") {
      auto name = TRY(read_string_arg(call, command, "directory"));
      auto dir = TRY(base_directory(name, m_identifier));
      auto below = TRY(read_optional_string_arg(call, command, "path"));
      // Normalised after joining, so that `..` in `path` is worked out against the directory:
      // "a/../b" below /home/u gives /home/u/b. An absolute `path` replaces the directory.
      if (below) dir = paths::normalize(dir / *below);
      return text(dir);
    }
    if (command == "join") {
      auto parts = TRY(read_path_list(call, command));
      return text(paths::normalize(joined(parts)));
    }
    if (command == "resolve") {
      auto parts = TRY(read_path_list(call, command));
      // Joins the parts as `join` does, but goes through absolute_normalized, whose error is
      // passed on.
      return text(TRY(paths::absolute_normalized(joined(parts))));
    }
    if (command == "normalize") return text(paths::normalize(TRY(read_string_arg(call, command, "path"))));
    if (command == "is_absolute")
      return nlohmann::json(fs::path(TRY(read_string_arg(call, command, "path"))).is_absolute());
    if (command == "dirname") {
      auto path = paths::normalize(TRY(read_string_arg(call, command, "path")));
      // The root "/" has nothing below it and stops here, as parent_path would return the root
      // itself.
      if (!path.has_relative_path()) return make_error("the path has no parent directory");
      auto parent = path.parent_path();
      // A bare "notes.txt" has an empty parent, which is reported as ".".
      return text(parent.empty() ? fs::path(".") : parent);
    }
    if (command == "basename") {
      auto path = paths::normalize(TRY(read_string_arg(call, command, "path")));
      auto name = path.filename().string();
      if (name.empty() || name == "." || name == "..") return make_error("the path has no file name");
      auto ext = TRY(read_optional_string_arg(call, command, "ext"));
      // `ext` is compared literally, dot included: "photo.png" without ".png" is "photo" (9 - 4 =
      // 5 characters), and without "png" it is "photo.". The size test keeps a name that equals
      // `ext` from becoming empty.
      if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
        name.resize(name.size() - ext->size());
      }
      return name;
    }
    if (command == "extname") {
      auto path = paths::normalize(TRY(read_string_arg(call, command, "path")));
      // Only the last suffix counts: "a.tar.gz" gives "gz". A leading dot starts no extension, so
      // ".bashrc" ends in the error below.
      auto ext = path.extension().string();
      if (ext.empty()) return make_error("the path has no extension");
      return ext.substr(1);
    }
    return make_error(command_not_found(call.name));
  }

  std::string m_identifier;
};

}  // namespace

std::unique_ptr<Plugin> path_plugin(std::string identifier) {
  return std::make_unique<PathPlugin>(std::move(identifier));
}

}  // namespace ravlo::shell
