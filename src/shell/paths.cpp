/*
 * Finds the user's base directories and answers questions about paths, mostly by working on their
 * text. A path is split into components, and normalize() folds them with a stack; the containment
 * test and the directory lookups build on that form. The file system comes in where text is not
 * enough: the current directory for relative paths, realpath for ".." after symlinks, and the
 * user-dirs file for the desktop and download directories. Nothing is cached, so each lookup reads
 * the environment again, and failures come back as an error or an empty optional.
 */
#include "shell/paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/os.hpp"

namespace ravlo::paths {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty counts as unset, so callers need no second test.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The parts are views into `text`, whose buffer must outlive them. Empty parts are dropped:
// "//a//b/" gives "a" and "b".
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// One line of user-dirs.dirs: `XDG_<NAME>_DIR="value"`, value "$HOME[/...]" or "/...".
// Backslash escapes inside the quotes stand for the next character, as in the shell.
std::optional<fs::path> parse_user_dirs_line(std::string_view line, std::string_view key,
                                             const std::optional<fs::path>& home) {
  auto skip_blanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  // Requiring "=" right after the key, blanks aside, keeps a longer name such as XDG_DOWNLOAD_DIRS
  // from matching XDG_DOWNLOAD_DIR.
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    // The escaped character is taken here, past the quote test above, so `\"` adds a quote instead
    // of closing the value.
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value += c;
  }
  if (!closed) return std::nullopt;

  constexpr std::string_view home_var = "$HOME";
  // The name must end or be followed by "/", so "$HOMER/x" is not read as the home directory; it
  // is not absolute either and gives nothing.
  if (std::string_view(value).starts_with(home_var) &&
      (value.size() == home_var.size() || value[home_var.size()] == '/')) {
    if (!home) return std::nullopt;
    // "$HOME/Music" leaves "/Music" after the added "/"; normalize() collapses the double slash,
    // and drops the trailing one that a bare "$HOME" leaves.
    return normalize(home->string() + "/" + value.substr(home_var.size()));
  }
  if (value.starts_with('/')) return normalize(value);
  return std::nullopt;
}

Result<fs::path> user_dir_or(std::string_view name, std::string_view fallback) {
  // The home directory is asked for only when this finds nothing, so an unusable HOME is no error
  // while the user-dirs file supplies an absolute path.
  if (auto dir = xdg_user_dir(name)) return *dir;
  fs::path home = TRY(home_dir());
  return home / fallback;
}

}  // namespace

fs::path normalize(const fs::path& path) {
  const std::string& text = path.native();
  const bool absolute = text.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view part : split_components(text)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be folded by another: "../a/../../b" drops "a" but keeps both climbs,
      // giving "../../b". For "/a/../../c" the second ".." finds nothing to drop and is skipped,
      // giving "/c".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // Only a relative path can end up empty, since an absolute one begins with "/".
  if (out.empty()) out = ".";
  return out;
}

Result<fs::path> make_absolute(const fs::path& path) {
  if (path.native().starts_with('/')) return path;
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it doubles and the call is repeated. Other errors,
    // such as a removed current directory, would not go away by retrying.
    if (errno != ERANGE) return make_error(os::error_text(errno));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the string at getcwd's terminator; the unused zero bytes would otherwise end up inside
  // the path.
  cwd.resize(cwd.find('\0'));
  return fs::path(cwd + "/" + path.native());
}

Result<fs::path> absolute_normalized(const fs::path& path) {
  return normalize(TRY(make_absolute(path)));
}

bool has_dot_dot(const fs::path& path) {
  for (std::string_view part : split_components(path.native())) {
    if (part == "..") return true;
  }
  return false;
}

bool ends_in_directory_step(const fs::path& path) {
  const std::string& text = path.native();
  // Has to be asked of the path as given, because normalize() drops a trailing "/" and the dots
  // this looks for.
  if (text.ends_with('/')) return true;
  auto parts = split_components(text);
  return !parts.empty() && (parts.back() == "." || parts.back() == "..");
}

Result<fs::path> resolve_dot_dot(const fs::path& path) {
  const std::string& text = path.native();
  std::size_t end = std::string::npos;  // just past the last ".."
  for (std::string_view part : split_components(text)) {
    // The part is a view into `text`, so subtracting the pointers gives its byte offset; the last
    // ".." wins.
    if (part == "..") end = static_cast<std::size_t>(part.data() - text.data()) + part.size();
  }
  if (end == std::string::npos) return normalize(path);
  const std::string head = text.substr(0, end);
  // With a null buffer realpath allocates the result, which must be released with free().
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(head.c_str(), nullptr), &std::free);
  if (!resolved) return make_error(os::error_text(errno));
  // For "/x/link/../f" with the link leading to "/y/z", the head resolves to "/y" and the result
  // is "/y/f". Names after the last ".." need not exist.
  return normalize(std::string(resolved.get()) + "/" + text.substr(end));
}

bool is_within(const fs::path& path, const fs::path& dir, Containment containment) {
  // `a` and `b` must stay alive to the end, as the component lists below are views into them.
  const fs::path a = normalize(path);
  const fs::path b = normalize(dir);
  if (a.native().starts_with('/') != b.native().starts_with('/')) return false;
  auto parts_a = split_components(a.native());
  auto parts_b = split_components(b.native());
  // "." stands for no component at all.
  if (b.native() == ".") parts_b.clear();
  if (a.native() == ".") parts_a.clear();
  // A relative path climbing out with ".." is never within a directory that does not climb as far.
  if (parts_a.size() < parts_b.size()) return false;
  for (std::size_t i = 0; i < parts_b.size(); ++i) {
    if (parts_a[i] != parts_b[i]) return false;
  }
  if (parts_a.size() == parts_b.size()) return containment == Containment::SelfOrInside;
  // `path` has more components here, so the index is valid. With "." as `dir`, "../x" matches all
  // zero components yet climbs out, and this rejects it.
  return parts_a[parts_b.size()] != "..";
}

fs::path temp_dir() {
  fs::path dir = os::temp_directory();
  auto absolute = absolute_normalized(dir);
  return absolute ? *absolute : normalize(dir);
}

Result<fs::path> home_dir() {
  auto home = env_value("HOME");
  if (!home) return make_error("the home directory is not known (HOME is not set)");
  if (!home->starts_with('/')) return make_error("the home directory is not an absolute path (HOME is relative)");
  return normalize(*home);
}

std::optional<fs::path> xdg_user_dir(std::string_view name) {
  std::optional<fs::path> home;
  // A missing home is not fatal yet: with an absolute XDG_CONFIG_HOME, entries holding absolute
  // paths can still be read.
  if (auto dir = home_dir()) home = *dir;

  fs::path config;
  // A relative XDG_CONFIG_HOME is treated as if it were unset.
  if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    config = fs::path(*xdg) / "user-dirs.dirs";
  } else if (home) {
    config = *home / ".config" / "user-dirs.dirs";
  } else {
    return std::nullopt;
  }

  std::ifstream file(config);
  if (!file) return std::nullopt;
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(file, line)) {
    // Only a line that parses replaces the result, so a later malformed entry leaves the earlier
    // one standing.
    if (auto dir = parse_user_dirs_line(line, key, home)) found = std::move(dir);
  }
  return found;
}

Result<fs::path> download_dir() {
  return user_dir_or("DOWNLOAD", "Downloads");
}

Result<fs::path> desktop_dir() {
  return user_dir_or("DESKTOP", "Desktop");
}

}  // namespace ravlo::paths
