/*
 * Exports a directory of numbered PNG frames by running ffmpeg as a child process, and answers the
 * call when it ends. run_export reads the arguments, counts the frames, starts the process and
 * then awaits its events one at a time. ExportProgress turns an event into a payload to emit, or
 * into nothing, and stores the exit status on the way, so failure() is to be asked after the event
 * stream has ended. The text helpers serve to read the key=value progress lines ffmpeg prints.
 */
#include "encoding/one_shot.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "encoding/encoder_args.hpp"
#include "shell/args.hpp"
#include "shell/json_text.hpp"
#include "shell/os.hpp"
#include "shell/runtime.hpp"
#include "shell/utf8.hpp"

namespace ravlo::encoding {

namespace {

constexpr std::string_view k_command = "encode_video";
constexpr std::string_view k_event = "encode-video-progress";
constexpr std::string_view k_frame_pattern = "frame_%05d.png";

// ---- text helpers ----


// Decodes the valid UTF-8 code point at `i` and advances past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  // The lead byte gives the length, which holds for valid UTF-8 alone. C2 A0 has length 2 and
  // yields (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  const auto b0 = static_cast<unsigned char>(text[i]);
  int length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  std::uint32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < length && i + k < text.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  // With a sequence cut short at the end, i passes text.size(); the callers' loops test i < size
  // and stop.
  i += static_cast<std::size_t>(length);
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // One forward pass: first keeps the start of the earliest non-blank code point, last the end of
  // the latest. " a b " gives 1 and 4, thus "a b". Blank text leaves the starting values, where
  // first >= last.
  std::size_t first = text.size(), last = 0, i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (!is_white_space(next_code_point(text, i))) {
      first = std::min(first, start);
      last = i;
    }
  }
  if (first >= last) return {};
  return text.substr(first, last - first);
}

// Text that begins with white space gives an empty word, so trim it beforehand.
std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (is_white_space(next_code_point(text, i))) return text.substr(0, start);
  }
  return text;
}

// lower must already be in lower case. Folding covers ASCII letters alone and does not depend on
// the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Decimal with optional sign, fraction and exponent, or inf / infinity / nan in any case.
bool is_float_text(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view body = text.substr(i);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
      equals_ignoring_case(body, "nan")) {
    return true;
  }
  // Advances the shared i over a run of digits and returns its length.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, as in "1.5x", makes the text invalid.
  return i == text.size();
}

std::optional<float> parse_f32(std::string_view text) {
  // The grammar is checked first because strtof_l would also take hexadecimal or leading blanks
  // and stop quietly at trailing text.
  if (!is_float_text(text)) return std::nullopt;
  std::string_view body = text;
  // std::from_chars does not accept a leading plus sign.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  float value = 0.0f;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc{} && end == body.data() + body.size()) return value;
  // Out of range: the C library rounds to infinity or zero, in the C locale whatever the process uses.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtof_l needs a terminating null, which a string_view does not promise. "1e50" ends up here
  // and becomes infinity.
  const std::string copy(body);
  return ::strtof_l(copy.c_str(), nullptr, c_locale);
}

// ---- the export's steps ----

std::string frame_pattern(const std::string& frames_dir) {
  // Adding a slash to an empty directory would point at the file system root.
  if (frames_dir.empty()) return std::string(k_frame_pattern);
  if (frames_dir.back() == '/') return frames_dir + std::string(k_frame_pattern);
  return frames_dir + "/" + std::string(k_frame_pattern);
}

bool is_frame_name(std::string_view name) {
  // Looser than the pattern given to ffmpeg: "frame_x.png" counts as well. The count feeds the
  // progress estimate, not the choice of frames.
  return name.starts_with("frame_") && name.ends_with(".png");
}

Result<std::uint64_t> count_frames(const std::string& frames_dir) {
  DIR* dir = ::opendir(frames_dir.c_str());
  if (dir == nullptr) return make_error("Failed to read frames dir: " + os::error_text(errno));
  std::uint64_t count = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    // readdir reports a failed read as the end of the listing: what was counted so far stands.
    if (entry == nullptr) break;
    // The view points into the directory entry and is valid until the next readdir on this stream.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_frame_name(name)) ++count;
  }
  ::closedir(dir);
  return count;
}

void emit(const shell::AppHandle& app, const ProgressPayload& payload) {
  // The result is dropped, so an event that cannot be delivered does not end the export.
  static_cast<void>(app->emit_event(k_event, to_json(payload)));
}

struct ExportArgs {
  std::string frames_dir;
  std::string output_path;
  std::uint32_t fps = 30;
  std::string format = "mp4";
  std::uint32_t width = 1080;
  std::uint32_t height = 1080;
  bool use_hw = true;
};

Result<ExportArgs> read_export_args(const shell::CommandCall& call) {
  ExportArgs args;
  args.frames_dir = TRY(shell::read_string_arg(call, k_command, "framesDir"));
  args.output_path = TRY(shell::read_string_arg(call, k_command, "outputPath"));
  // The tests here ask whether an argument is present, not whether it is non-zero: an fps of 0
  // replaces 30, and a useHw of false replaces true. An absent one leaves the default of
  // ExportArgs.
  if (auto fps = TRY(shell::read_optional_u32_arg(call, k_command, "fps"))) args.fps = *fps;
  if (auto format = TRY(shell::read_optional_string_arg(call, k_command, "format"))) args.format = std::move(*format);
  if (auto width = TRY(shell::read_optional_u32_arg(call, k_command, "width"))) args.width = *width;
  if (auto height = TRY(shell::read_optional_u32_arg(call, k_command, "height"))) args.height = *height;
  if (auto use_hw = TRY(shell::read_optional_bool_arg(call, k_command, "useHw"))) args.use_hw = *use_hw;
  return args;
}

// The call is held by reference across suspensions, so the awaiting coroutine must keep it alive
// until this one finishes.
asio::awaitable<Result<shell::ReplyValue>> run_export(const shell::CommandCall& call) {
  if (!call.app) co_return make_error("no application to report progress to");
  auto args = read_export_args(call);
  if (!args) co_return make_error(std::move(args.error()));

  const std::string pattern = frame_pattern(args->frames_dir);
  auto frame_count = count_frames(args->frames_dir);
  if (!frame_count) co_return make_error(std::move(frame_count.error()));
  ExportProgress progress(*frame_count, expected_duration(*frame_count, args->fps));

  auto command = shell::sidecar_command(call.app, "ffmpeg");
  if (!command) co_return make_error("Could not resolve ffmpeg sidecar: " + command.error());
  // "-progress pipe:1" sends the key=value report to stdout, where on_stdout_line picks it up. -y
  // overwrites an existing output instead of asking.
  command->arg("-y").arg("-hide_banner").arg("-progress").arg("pipe:1");
  // -framerate is an option of the image input and must precede its -i.
  command->arg("-framerate").arg(fmt::format("{}", args->fps)).arg("-i").arg(pattern);
  for (auto& item : get_encoder_args(args->format, args->width, args->height, args->use_hw)) {
    command->arg(std::move(item));
  }
  // The path goes last, since the encoder options before it apply to the output they precede.
  command->arg(args->output_path);

  auto sidecar = shell::spawn_sidecar(std::move(*command));
  if (!sidecar) co_return make_error("Failed to spawn ffmpeg: " + sidecar.error());

  for (;;) {
    std::optional<shell::SidecarEvent> event = co_await shell::next_sidecar_event(sidecar->events);
    if (!event) break;
    std::optional<ProgressPayload> payload = progress.on_event(std::move(*event));
    if (payload) emit(call.app, *payload);
  }
  // Checked before the final event, so "done" at 1.0 is sent after exit code 0 and not otherwise.
  if (auto failure = progress.failure()) co_return make_error(std::move(*failure));
  emit(call.app, ProgressPayload{1.0f, "done"});
  shell::ReplyValue null_value;
  co_return null_value;
}

}  // namespace

// ---- public pieces ----


std::string to_json(const ProgressPayload& payload) {
  std::string json = "{\"progress\":";
  // JSON has no infinity or NaN. "out_time_ms=-inf", for one, leads to negative infinity here and
  // is sent as null.
  json += std::isfinite(payload.progress) ? json_text::format_f32(payload.progress) : "null";
  json += ",\"message\":";
  // Invalid UTF-8 in the message becomes U+FFFD; the default handler would throw.
  json += nlohmann::json(payload.message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  json += '}';
  return json;
}

std::optional<std::uint32_t> parse_frame(std::string_view line) {
  if (!line.starts_with("frame=")) return std::nullopt;
  // "frame=   42 fps=30" is cut to "42 fps=30" and then to "42".
  std::string_view word = first_word(trim_white_space(line.substr(6)));
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Digits beyond 32 bits, such as 4294967296, give no value instead of a wrapped one.
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

float expected_duration(std::uint64_t frame_count, std::uint32_t fps) {
  const float duration = static_cast<float>(frame_count) / static_cast<float>(fps);
  // Keeps the later divisor above zero: 300 frames at 30 fps give 10 seconds, no frames give 0.01.
  // At 0 fps, no frames make NaN and also 0.01, while some frames make infinity, which passes.
  if (std::isnan(duration) || duration < 0.01f) return 0.01f;
  return duration;
}

std::optional<ProgressPayload> ExportProgress::on_stdout_line(std::string text) const {
  // Without counted frames there is nothing to divide by, and frame lines yield no payload. With
  // 300 frames, "frame=150" reports 0.5.
  if (m_frame_count > 0) {
    if (auto frame = parse_frame(text)) {
      const float progress = static_cast<float>(*frame) / static_cast<float>(m_frame_count);
      return ProgressPayload{progress, std::move(text)};
    }
  }
  constexpr std::string_view key = "out_time_ms=";
  if (!text.starts_with(key)) return std::nullopt;
  auto value = parse_f32(trim_white_space(std::string_view(text).substr(key.size())));
  if (!value) return std::nullopt;
  const float quotient = (*value / 1000.0f) / m_expected_duration;
  // NaN, as from an infinite time over an infinite duration, counts as complete.
  const float progress = std::isnan(quotient) ? 1.0f : std::min(1.0f, quotient);
  return ProgressPayload{progress, std::move(text)};
}

std::optional<ProgressPayload> ExportProgress::on_event(shell::SidecarEvent event) {
  // Three kinds of event become payloads. Termination yields none and stores the status that
  // failure() reads; being local to a member function, the struct may write that private field.
  struct Visitor {
    ExportProgress& self;
    std::optional<ProgressPayload> operator()(shell::SidecarStdout& out) const {
      return self.on_stdout_line(utf8::lossy(out.line));
    }
    std::optional<ProgressPayload> operator()(shell::SidecarStderr& err) const {
      return ProgressPayload{0.0f, utf8::lossy(err.line)};
    }
    std::optional<ProgressPayload> operator()(shell::SidecarError& error) const {
      return ProgressPayload{0.0f, std::move(error.text)};
    }
    std::optional<ProgressPayload> operator()(shell::SidecarTerminated& terminated) const {
      self.m_status = terminated.status;
      return std::nullopt;
    }
  };
  return std::visit(Visitor{*this}, event);
}

std::optional<std::string> ExportProgress::failure() const {
  // A signal or a missing report is a failed export, not a finished one.
  if (!m_status) return "ffmpeg ended without reporting an exit status";
  // Without an exit code, as after a signal, the status text below names the cause.
  if (m_status->code) {
    if (*m_status->code == 0) return std::nullopt;
    return fmt::format("ffmpeg exited with code {}", *m_status->code);
  }
  return "ffmpeg exited with status: " + m_status->text();
}

// Taking the call by value keeps it in this coroutine's frame while run_export refers to it.
// Success and error leave through the same single reply.
asio::awaitable<void> encode_video_task(shell::CommandCall call) {
  auto result = co_await run_export(call);
  shell::respond_to_call(call, std::move(result));
}

}  // namespace ravlo::encoding
