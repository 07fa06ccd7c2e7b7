#pragma once
// Helpers for tests that run child processes through the sidecar facility.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "shell/os.hpp"
#include "shell/runtime.hpp"

namespace ravlo::fixture {

/// A fresh directory under the temporary directory, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (os::temp_directory() / "ravlo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

/// Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
}

/// Makes sidecars resolve to `dir` (the running executable seems to live there) until destroyed.
class SidecarDirOverride {
 public:
  explicit SidecarDirOverride(const std::filesystem::path& dir) { os::set_executable_path_for_tests(dir / "ravlo"); }
  ~SidecarDirOverride() { os::set_executable_path_for_tests({}); }
  SidecarDirOverride(const SidecarDirOverride&) = delete;
  SidecarDirOverride& operator=(const SidecarDirOverride&) = delete;
};

/// Runs a coroutine on the run time and waits for its value.
template <class T>
T run_to_end(const shell::AppHandle& app, asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(app->io(), std::move(task), [&promise](std::exception_ptr error, T value) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return future.get();
}

/// True when this process has no child left, running or unreaped.
inline bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace ravlo::fixture
