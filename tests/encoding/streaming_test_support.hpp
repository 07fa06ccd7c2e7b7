#pragma once
// Helpers shared by the streaming-encoder tests: writing and reading fixtures, log capture.
#include <spdlog/sinks/base_sink.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"

namespace ravlo::testing {

inline void write_text(const std::filesystem::path& path, const std::string& text, std::filesystem::perms perms) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, perms);
}

/// Lines of a text file, without their line feeds.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string text = read_file(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// Records of the "ravlo_lib" logger as "<level>: <text>", from the object's creation on. The sink
/// is installed once and stays, since detached readers may still log after a test's last call.
class LogCapture {
 public:
  LogCapture() {
    Sink& sink = shared_sink();
    std::lock_guard lock(sink.records_mutex);
    sink.records.clear();
  }
  std::vector<std::string> records() const {
    Sink& sink = shared_sink();
    std::lock_guard lock(sink.records_mutex);
    return sink.records;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex records_mutex;
    std::vector<std::string> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      auto level =
          msg.level == spdlog::level::warn ? std::string_view("warn") : spdlog::level::to_string_view(msg.level);
      std::lock_guard lock(records_mutex);
      records.push_back(std::string(level.data(), level.size()) + ": " +
                        std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  static Sink& shared_sink() {
    static std::shared_ptr<Sink> sink = [] {
      auto created = std::make_shared<Sink>();
      log::lib().sinks().push_back(created);
      log::lib().set_level(spdlog::level::info);
      return created;
    }();
    return *sink;
  }
};

/// Peak amplitude of a file's first audio stream between two times, from its decoded samples.
inline int peak_between(const std::filesystem::path& file, double from_s, double to_s) {
  std::string pcm =
      capture_output(bin_dir() / "ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar",
                                            "8000", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
  int peak = 0;
  const std::size_t first = static_cast<std::size_t>(from_s * 8000), last = static_cast<std::size_t>(to_s * 8000);
  for (std::size_t i = first; i < last && 2 * i + 1 < pcm.size(); ++i) {
    auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                            (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

}  // namespace ravlo::testing
