/*
 * Looks for ffmpeg in a few directories around the running executable and in the source tree, and
 * returns the first file found, provided a trial run succeeds. locate_ffmpeg supplies the real
 * paths; locate_ffmpeg_from does the search on whatever paths it is given. Names form the outer
 * loop, so a specific name in the last directory beats plain "ffmpeg" in the first.
 */
#include "encoding/locate_ffmpeg.hpp"

#include <sys/stat.h>

#include "shell/os.hpp"
#include "shell/process.hpp"

namespace ravlo::encoding {

namespace {

#if defined(__x86_64__)
constexpr const char* k_arch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* k_arch = "aarch64";
#else
#error "unknown target architecture"
#endif

#if defined(__APPLE__)
constexpr const char* k_os = "macos";
#elif defined(__linux__)
constexpr const char* k_os = "linux";
#else
#error "unknown target operating system"
#endif

// Existence only, links followed: a directory or a non-executable file counts as a hit.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat info;
  // Any stat failure, such as a dangling link or a directory that may not be searched, counts as
  // absent.
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string> ffmpeg_candidate_names() {
  return {
      std::string("ffmpeg-") + k_arch + "-apple-darwin",
      "ffmpeg-universal-apple-darwin",
      std::string("ffmpeg-") + k_arch + "-" + k_os,
      "ffmpeg",
  };
}

Result<std::filesystem::path> locate_ffmpeg_from(const Result<std::filesystem::path>& exe_path,
                                                 const std::filesystem::path& build_source_dir) {
  if (!exe_path) return make_error("Failed to get exe path: " + exe_path.error());
  const std::filesystem::path& exe = *exe_path;
  // A root or an empty path has no parent; "name" alone has the empty parent.
  if (exe.empty() || !exe.has_relative_path()) return make_error("Failed to get exe parent dir");
  const std::filesystem::path dir = exe.parent_path();

  // In a macOS bundle the executable's directory and Resources are siblings, hence the "..". With
  // an empty dir the first four are relative to the working directory.
  const std::filesystem::path dirs[] = {
      dir, dir / "../Resources", dir / "../Resources/bin", dir / "bin", build_source_dir / "bin",
  };
  for (const std::string& name : ffmpeg_candidate_names()) {
    for (const auto& candidate_dir : dirs) {
      std::filesystem::path candidate = candidate_dir / name;
      if (!metadata_readable(candidate)) continue;
      auto status = os::run_and_wait(candidate, {"-version"});
      // The first existing file decides: if it does not run, the search ends here instead of
      // trying later candidates.
      if (!status || !status->success()) return make_error("ffmpeg binary not found or not runnable");
      return candidate;
    }
  }
  return make_error("ffmpeg binary not found in app bundle");
}

Result<std::filesystem::path> locate_ffmpeg() {
  return locate_ffmpeg_from(os::executable_path(), BUILD_SOURCE_DIR);
}

}  // namespace ravlo::encoding
