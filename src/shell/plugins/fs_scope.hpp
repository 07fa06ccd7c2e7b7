#pragma once
// How the file-system plug-in reads its scope rules: path patterns over the base directories,
// matched component by component against lexically normalised absolute paths. A pattern "V/**"
// or "V/*" opens what is inside V; V itself only a rule that names it ("V") opens.
#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

struct PathPattern {
  enum class Reach { Exact, Children, Recursive };  // "V"; "V/*" and "V/**", both strictly inside V
  std::filesystem::path dir;
  Reach reach = Reach::Exact;
  bool matches(const std::filesystem::path& normalized) const;
};

/// A pattern text ("$HOME/**", "/srv/data/*") with its variable resolved; an error for an unknown
/// variable, a directory that cannot be found, or a wildcard anywhere but the last component.
[[nodiscard]] Result<PathPattern> resolve_path_pattern(std::string_view text);

struct FileScope {
  std::vector<PathPattern> allow;
  std::vector<PathPattern> deny;
  bool deny_unreadable = false;  // a deny rule could not be read: refuse everything
};

/// The global scope's patterns, then the command scope's, joined.
FileScope file_scope(const ScopeLists& global, const ScopeLists& command);

/// The normalised form of `requested` when the scope admits it; otherwise the plug-in's error.
/// The directory of a wildcard allow pattern is refused itself, also when another pattern's area
/// holds it ("$HOME/**" does not open the download directory of "$DOWNLOAD/**"), unless an exact
/// pattern names it. ".." is folded as text here: a page's path goes through admit_command_path.
[[nodiscard]] Result<std::filesystem::path> admit_path(const FileScope& scope, std::string_view requested);

/// admit_path for a path that a page's file command acts on, refusing what the kernel would read
/// otherwise than the text: a ".." component (after a symlink it leads to the target's parent)
/// and a trailing "/" or "." after a symlink (the kernel follows it, the operation would not).
[[nodiscard]] Result<std::filesystem::path> admit_command_path(const FileScope& scope, std::string_view requested);

}  // namespace ravlo::shell
