/*
 * Names the log file, appends lines to it while ignoring write errors, so that a failing log does
 * not stop an encode, and formats the line that records an ffmpeg start.
 */
#include "encoding/encoder_log.hpp"

#include "shell/json_text.hpp"
#include "shell/os.hpp"

namespace ravlo::encoding {

std::filesystem::path ffmpeg_log_path() {
  return os::temp_directory() / "ravlo_ffmpeg.log";
}

void append_ffmpeg_log(const std::filesystem::path& log_path, std::string_view line) {
  // One write per line keeps lines of concurrent writers whole (O_APPEND).
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  (void)os::append_to_file(log_path, text);
}

std::string start_log_line(const std::vector<AudioTrack>& tracks, const std::filesystem::path& ffmpeg,
                           const std::vector<std::string>& args) {
  std::string line = "[StreamEncode] Starting ffmpeg with audio=";
  line += debug_text(tracks);
  line += ": ";
  line += json_text::quoted_path(ffmpeg.native());
  line += " [";
  // Quoting each argument keeps its boundaries visible: -i and "my file.wav" read as two entries,
  // not three words.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ", ";
    line += json_text::quoted(args[i]);
  }
  line += "]";
  return line;
}

}  // namespace ravlo::encoding
