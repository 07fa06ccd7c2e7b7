#pragma once
// The user's base directories and lexical path tests.
//
// Used wherever a path from the page must stay inside an area (the utility commands, the
// file-system scopes of the permission set). Every directory returned here is absolute and
// lexically normalised, so it can be handed straight to is_within(). Nothing here touches the
// file system except reading the XDG user-dirs file and resolve_dot_dot().
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/result.hpp"

namespace ravlo::paths {

/// The temporary directory of os::temp_directory() (TMPDIR when set and non-empty, else "/tmp"),
/// made absolute against the current directory and normalised.
std::filesystem::path temp_dir();

/// $HOME, normalised. An error when HOME is unset, empty or not absolute.
Result<std::filesystem::path> home_dir();

/// The directory `XDG_<name>_DIR` of the XDG user-dirs file ("DOWNLOAD", "DESKTOP", "DOCUMENTS",
/// "PICTURES", ...), read from $XDG_CONFIG_HOME/user-dirs.dirs when XDG_CONFIG_HOME is absolute,
/// else from $HOME/.config/user-dirs.dirs. Values are "$HOME/..." or absolute; the last line naming
/// `name` wins. Absent when the file or the entry is missing or the value is neither form.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view name);

/// xdg_user_dir("DOWNLOAD"), else $HOME/Downloads.
Result<std::filesystem::path> download_dir();

/// xdg_user_dir("DESKTOP"), else $HOME/Desktop.
Result<std::filesystem::path> desktop_dir();

/// Lexical normal form: repeated "/" collapsed, "." dropped, "name/.." folded, a trailing "/"
/// dropped. ".." above the root of an absolute path stays at the root; leading ".." of a relative
/// path are kept. An empty or all-dots relative path becomes ".". Symlinks are not consulted, so
/// "link/.." folds even when the link names a directory elsewhere.
std::filesystem::path normalize(const std::filesystem::path& path);

/// `path` made absolute against the current directory, then normalised.
Result<std::filesystem::path> absolute_normalized(const std::filesystem::path& path);

/// `path` made absolute against the current directory and otherwise unchanged, so that its ".."
/// steps are still the kernel's to take.
Result<std::filesystem::path> make_absolute(const std::filesystem::path& path);

/// Whether one of the components of `path` is "..".
bool has_dot_dot(const std::filesystem::path& path);

/// Whether `path` ends in a step that makes its last entry a directory to enter: a trailing "/"
/// or a last component "." or "..". The kernel follows a symlink in that place.
bool ends_in_directory_step(const std::filesystem::path& path);

/// The path the kernel reaches for `path`, as far as its ".." steps go: after a symlink ".." is
/// the parent of the link's target, not of the link. The part up to the last ".." is resolved
/// with realpath (relative against the current directory), the rest is appended and normalised
/// without following anything. A path without ".." is only normalised. When the resolved part
/// cannot be followed (a missing name, a file, a loop) the error is the operating system's.
Result<std::filesystem::path> resolve_dot_dot(const std::filesystem::path& path);

enum class Containment {
  SelfOrInside,  // the directory itself counts as within
  StrictlyInside,
};

/// Whether `path` lies within `dir`, compared component by component after normalising both
/// ("/tmp/ab" is not within "/tmp/a"). An absolute and a relative path are never within each other.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir,
               Containment containment = Containment::SelfOrInside);

}  // namespace ravlo::paths
