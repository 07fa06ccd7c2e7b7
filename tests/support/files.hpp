#pragma once
// Files for the tests: a fresh temporary directory, and a file's whole content.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "shell/os.hpp"

namespace ravlo::testing {

/// A fresh directory under the temporary directory, removed with everything in it when the object
/// goes (even where a test took away its own permissions).
class TempDir {
 public:
  TempDir() {
    std::string pattern = (os::temp_directory() / "ravlo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // Nothing a test does is meaningful without its directory.
      std::fprintf(stderr, "cannot make a temporary directory from %s\n", pattern.c_str());
      std::abort();
    }
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

/// The bytes of a file (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ravlo::testing
