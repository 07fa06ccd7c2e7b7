/*
 * Wraps a few system services; where one can fail, the failure comes back as a Result with the
 * system's own message and error number. Nothing is remembered between calls except an executable
 * path set for tests, which a mutex guards and which takes precedence over the system's answer.
 */
#include "shell/os.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace ravlo::os {

std::string error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message pointer, which may not be `buffer`.
  const char* message = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, errnum);
}

std::filesystem::path temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

namespace {
std::mutex g_exe_override_mutex;
// Empty means no override, so executable_path() then asks the system.
std::filesystem::path g_exe_override;
}  // namespace

void set_executable_path_for_tests(std::filesystem::path path) {
  std::lock_guard lock(g_exe_override_mutex);
  g_exe_override = std::move(path);
}

Result<std::filesystem::path> executable_path() {
  {
    std::lock_guard lock(g_exe_override_mutex);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(error_text(ec.value()));
  return path;
}

std::uint64_t unix_time_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return make_error(error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may change errno, so the cause of the failed write is kept first.
      int saved = errno;
      ::close(fd);
      return make_error(error_text(saved));
    }
    // A write may take only part: with 4 of 10 bytes written, the next pass sends the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace ravlo::os
