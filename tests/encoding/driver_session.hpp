#pragma once
// One running call driver for a test: a call line in, its answer line out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoder_threads.hpp"
#include "shell/process.hpp"
#include "support/bin_dir.hpp"

namespace ravlo::testing {

class DriverSession {
 public:
  /// The driver's temporary directory, and so its encoder log, is `tmpdir`.
  explicit DriverSession(const std::filesystem::path& tmpdir) {
    std::vector<std::string> args;
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    auto process =
        os::spawn_process(bin_dir() / "ravlo-call", args, {os::Stdio::Pipe, os::Stdio::Pipe, os::Stdio::Inherit});
    ::unsetenv("TMPDIR");
    if (!process) ADD_FAILURE() << process.error();
    m_process = std::move(*process);
    m_reader.emplace(m_process.stdout_pipe().get(), encoding::k_stderr_buffer_size);
  }
  ~DriverSession() {
    m_process.stdin_pipe().reset();
    (void)m_process.wait();
  }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  /// The call's answer; event lines before it are skipped.
  nlohmann::json call(const std::string& cmd, const std::string& args_text) {
    const std::string line = R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args_text + "}\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(m_process.stdin_pipe().get(), rest.data(), rest.size());
      if (n <= 0) return nlohmann::json("write failed");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    for (;;) {
      auto answer = m_reader->next();
      if (answer.status != encoding::LineReader::Status::Line) return nlohmann::json("no answer");
      auto parsed = nlohmann::json::parse(answer.line);
      if (parsed.contains("id")) return parsed;
    }
  }

 private:
  os::Process m_process;
  std::optional<encoding::LineReader> m_reader;
};

/// Bytes as the JSON number array the page sends.
inline std::string byte_array_text(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

}  // namespace ravlo::testing
