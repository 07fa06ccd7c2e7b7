#pragma once
// Thin wrappers over the operating-system services the program uses.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace ravlo::os {

/// "<system description> (os error <n>)".
std::string error_text(int errnum);

/// The user's temporary directory: TMPDIR when set and non-empty, else "/tmp".
std::filesystem::path temp_directory();

/// Path of the running executable, as the system reports it. Tests may override it.
Result<std::filesystem::path> executable_path();
/// Test seam: make executable_path() answer `path` (empty restores the real one).
void set_executable_path_for_tests(std::filesystem::path path);

/// Wall-clock milliseconds since the Unix epoch.
std::uint64_t unix_time_ms();

/// Appends `bytes` to the file at `path`, creating it with mode 0666 (before umask).
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ravlo::os
