#pragma once
// The three small commands the page uses around its exports: a sleep, a file copy and the
// removal of a temporary directory. Each runs as a task that reads its own arguments.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "shell/call.hpp"
#include "shell/result.hpp"

namespace ravlo {

/// Tasks started by dispatch_command; each reads its arguments and answers the call once.
asio::awaitable<void> precise_sleep_task(shell::CommandCall call);
asio::awaitable<void> copy_file_task(shell::CommandCall call);
asio::awaitable<void> cleanup_temp_dir_task(shell::CommandCall call);

/// The wait for `ms` milliseconds starting at `now`: exactly `ms`, or 946,080,000 s when the
/// deadline would not fit the monotonic clock.
std::chrono::nanoseconds precise_sleep_duration(std::uint64_t ms, std::chrono::steady_clock::time_point now);

/// Copies `src` over `dest` (contents replaced, permission bits carried). Both must lie inside the
/// temporary, download, desktop or home directories, lexically and once symlinks are resolved;
/// the files copied are the ones the kernel finds, ".." after a symlink included.
Result<void> copy_file(std::string_view src, std::string_view dest);

/// Removes `dir_path` and everything below it, without following symlinks. Only paths strictly
/// inside the temporary directory, reached through a parent that resolves inside it, are removed;
/// the parent is the one the kernel finds, ".." after a symlink included.
Result<void> cleanup_temp_dir(std::string_view dir_path);

}  // namespace ravlo
