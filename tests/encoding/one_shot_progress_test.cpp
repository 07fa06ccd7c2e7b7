/*
 * Checks, by tables of cases, how text from a running ffmpeg becomes export progress. A line is
 * matched by key, its number is divided by the announced frame count or by the seconds from
 * expected_duration, and the result leaves as a ProgressPayload that to_json turns into text.
 * ExportProgress also takes whole process events and remembers how the process ended, so the
 * events must be fed before failure() is asked. The last test checks utf8::lossy, which repairs
 * invalid byte sequences, directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encoding/one_shot.hpp"
#include "shell/utf8.hpp"

using namespace ravlo;
using encoding::ExportProgress;
using encoding::parse_frame;
using encoding::ProgressPayload;

namespace {

constexpr float k_inf = std::numeric_limits<float>::infinity();

// The key must open the line in exactly this case; then come optional white space, at most one
// plus sign and digits up to white space or the end. That is why "7 more text" gives 7 while "7a"
// gives nothing. The value must fit 32 bits: 4294967295 passes, and 4294967296 is refused instead
// of wrapping to 0.
TEST(ParseFrame, AcceptsOnlyAnUnsignedDecimalAfterTheKey) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> frame;
  } cases[] = {
      {"frame=7", 7},
      {"frame=50\n", 50},
      {"frame=5\r\n", 5},
      {"frame=  7 more text", 7},
      {"frame=\t7\r\n", 7},
      {"frame=\xC2\xA0"
       "7",
       7},  // no-break space is white space
      {"frame=7\xE2\x80\xA8"
       "8",
       7},  // so is the line separator
      {"frame=+7", 7},
      {"frame=007", 7},
      {"frame=0", 0},
      {"frame=4294967295", 4294967295u},
      {"frame=4294967296", std::nullopt},
      {"frame=-7", std::nullopt},
      {"frame=7a", std::nullopt},
      {"frame=++7", std::nullopt},
      {"frame=+", std::nullopt},
      {"frame=-", std::nullopt},
      {"frame=", std::nullopt},
      {"frame=   \n", std::nullopt},
      {"frame=\xD9\xA3", std::nullopt},  // a non-ASCII digit
      {"frame", std::nullopt},
      {"Frame=7", std::nullopt},
      {" frame=7", std::nullopt},
      {"fps=7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frame(c.line), c.frame) << c.line;
}

// The quotient has a floor of 0.01 s: 1 frame at 1000 per second would last 0.001 s and is raised
// to 0.01. That keeps the later division by the duration away from zero. 0/0 also ends at the
// floor, while 5/0 stays infinite.
TEST(ExpectedDuration, CountOverRateWithAFloor) {
  struct Case {
    std::uint64_t frames;
    std::uint32_t fps;
    float duration;
  } cases[] = {
      {300, 30, 10.0f}, {3, 1, 3.0f}, {1, 100, 0.01f}, {1, 1000, 0.01f}, {0, 30, 0.01f}, {0, 0, 0.01f}, {5, 0, k_inf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::expected_duration(c.frames, c.fps), c.duration) << c.frames << "/" << c.fps;
  }
}

// The number after out_time_ms counts thousandths of a second, so 5000 over 10 s gives 0.5. The
// result is capped at 1 but has no lower bound: -1000 gives -0.1. Values outside the float range
// behave as infinities, so 1e50 ends at 1 and -1e50 at minus infinity. NaN counts as 1.
TEST(ExportProgress, StandardOutputLines) {
  struct Case {
    std::uint64_t frames;
    std::uint32_t fps;
    const char* line;
    std::optional<float> progress;  // absent: the line gives no event
  } cases[] = {
      // 300 frames at 30 per second: 10 seconds.
      {300, 30, "out_time_ms=5000\n", 0.5f},
      {300, 30, "out_time_ms=20000\n", 1.0f},
      {300, 30, "out_time_ms=N/A\n", std::nullopt},
      {300, 30, "out_time_ms=-1000\n", -0.1f},
      {300, 30, "out_time_ms= 5000 \r\n", 0.5f},
      {300, 30, "out_time_ms=+5000", 0.5f},
      {300, 30, "out_time_ms=5e3", 0.5f},
      {300, 30, "out_time_ms=2500.0", 0.25f},
      {300, 30, "out_time_ms=.5e4", 0.5f},
      {300, 30, "out_time_ms=inf", 1.0f},
      {300, 30, "out_time_ms=Infinity", 1.0f},
      {300, 30, "out_time_ms=NaN", 1.0f},
      {300, 30, "out_time_ms=-inf", -k_inf},
      {300, 30, "out_time_ms=1e50", 1.0f},
      {300, 30, "out_time_ms=-1e50", -k_inf},
      {300, 30, "out_time_ms=", std::nullopt},
      {300, 30, "out_time_ms=0x10", std::nullopt},
      {300, 30, "out_time_ms=5000us", std::nullopt},
      {300, 30, "out_time_ms=nan(1)", std::nullopt},
      {300, 30, "out_time_ms=+-5", std::nullopt},
      {300, 30, "out_time_ms=1e", std::nullopt},
      {300, 30, " out_time_ms=5000", std::nullopt},
      {300, 30, "Out_time_ms=5000", std::nullopt},
      {300, 30, "out_time=00:00:05.000000", std::nullopt},
      {300, 30, "progress=continue", std::nullopt},
      // Frame progress is not capped.
      {100, 30, "frame=50\n", 0.5f},
      {100, 30, "frame=150\n", 1.5f},
      {100, 30, "Frame=50\n", std::nullopt},
      // No frames: frame lines give nothing and the duration is 0.01 s.
      {0, 30, "frame=5\n", std::nullopt},
      {0, 30, "out_time_ms=5\n", 0.5f},
      {0, 30, "out_time_ms=10\n", 1.0f},
      // A frame rate of 0: an infinite duration.
      {10, 0, "out_time_ms=5000", 0.0f},
      {10, 0, "out_time_ms=-5000", -0.0f},
      {10, 0, "out_time_ms=inf", 1.0f},
      {10, 0, "out_time_ms=nan", 1.0f},
  };
  for (const auto& c : cases) {
    ExportProgress progress(c.frames, encoding::expected_duration(c.frames, c.fps));
    auto payload = progress.on_stdout_line(c.line);
    // Stops the test on a mismatch, because the comparisons below dereference both optionals.
    ASSERT_EQ(payload.has_value(), c.progress.has_value()) << c.line;
    if (!payload) continue;
    EXPECT_EQ(payload->progress, *c.progress) << c.line;
    // 0.0f and -0.0f compare equal, so the sign needs its own check: -5000 over an infinite
    // duration must give -0.
    EXPECT_EQ(std::signbit(payload->progress), std::signbit(*c.progress)) << c.line;
    // The message is the whole line, terminator included.
    EXPECT_EQ(payload->message, c.line);
  }
}

// Carries the bytes undecoded, so a case may hold invalid UTF-8.
shell::SidecarEvent out(std::string_view text) {
  return shell::SidecarStdout{shell::Bytes(text.begin(), text.end())};
}
shell::SidecarEvent err(std::string_view text) {
  return shell::SidecarStderr{shell::Bytes(text.begin(), text.end())};
}
// The cases set either a code or a signal; exited({}, 9) stands for a process killed by signal 9.
shell::SidecarEvent exited(std::optional<int> code, std::optional<int> signal = {}, bool core = false) {
  return shell::SidecarTerminated{os::ExitStatus{code, signal, core}};
}

// A standard error line is reported with progress 0, even when it reads like a frame count. An
// exit yields no payload but decides what failure() answers, and a later exit replaces an earlier
// one. A SidecarError is shown as a message yet does not count as an exit status.
TEST(ExportProgress, EventsAndTheAnswerAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<shell::SidecarEvent> events;
    std::vector<std::string> emitted;  // payload JSON
    std::optional<std::string> failure;
  } cases[] = {
      {"clean exit",
       {err("Input #0\n"), out("frame=2\n"), err("frame=    2 fps=0.0\r"), out("progress=end\n"), exited(0)},
       {R"({"progress":0,"message":"Input #0\n"})", R"({"progress":0.5,"message":"frame=2\n"})",
        R"({"progress":0,"message":"frame=    2 fps=0.0\r"})"},
       std::nullopt},
      {"invalid UTF-8",
       {err("\xFF\xFE"
            "bad\xE2\x82\n"),
        exited(0)},
       {"{\"progress\":0,\"message\":\"\xEF\xBF\xBD\xEF\xBF\xBD"
        "bad\xEF\xBF\xBD\\n\"}"},
       std::nullopt},
      {"exit code",
       {err("Unknown encoder\n"), exited(1)},
       {R"({"progress":0,"message":"Unknown encoder\n"})"},
       "ffmpeg exited with code 1"},
      {"latest report wins", {exited(1), exited(0)}, {}, std::nullopt},
      {"signal", {exited({}, 9)}, {}, "ffmpeg exited with status: signal: 9 (SIGKILL)"},
      {"core dump", {exited({}, 11, true)}, {}, "ffmpeg exited with status: signal: 11 (SIGSEGV) (core dumped)"},
      {"wait failed",
       {shell::SidecarError{"No child processes (os error 10)"}},
       {R"x({"progress":0,"message":"No child processes (os error 10)"})x"},
       "ffmpeg ended without reporting an exit status"},
      {"no report", {}, {}, "ffmpeg ended without reporting an exit status"},
  };
  for (auto& c : cases) {
    // With 4 frames announced, "frame=2" gives 2/4 = 0.5.
    ExportProgress progress(4, 0.4f);
    std::vector<std::string> emitted;
    // The events are handed over by move, which is why the cases are not const; afterwards just
    // the name and the expectations are read.
    for (auto& event : c.events) {
      if (auto payload = progress.on_event(std::move(event))) emitted.push_back(encoding::to_json(*payload));
    }
    EXPECT_EQ(emitted, c.emitted) << c.name;
    EXPECT_EQ(progress.failure(), c.failure) << c.name;
  }
}

// Floats take the fewest digits that read back as the same float, so 1/3 becomes 0.33333334 and 1
// has no fraction part. JSON has no infinity or NaN, hence null. Control characters are escaped,
// while non-ASCII UTF-8 passes through as it is.
TEST(ProgressPayload, CompactJsonWithShortestFloatsAndNullForNonFinite) {
  struct Case {
    ProgressPayload payload;
    const char* json;
  } cases[] = {
      {{0.5f, "frame=50\n"}, R"({"progress":0.5,"message":"frame=50\n"})"},
      {{0.1f, "x"}, R"({"progress":0.1,"message":"x"})"},
      {{1.0f / 3.0f, "x"}, R"({"progress":0.33333334,"message":"x"})"},
      {{1.0f, "done"}, R"({"progress":1,"message":"done"})"},
      {{-0.0f, ""}, R"({"progress":-0,"message":""})"},
      {{-k_inf, "x"}, R"({"progress":null,"message":"x"})"},
      {{k_inf, "x"}, R"({"progress":null,"message":"x"})"},
      {{std::nanf(""), "x"}, R"({"progress":null,"message":"x"})"},
      {{0.0f, "q\"\\\t\x01\xC3\xA9"}, "{\"progress\":0,\"message\":\"q\\\"\\\\\\t\\u0001\xC3\xA9\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding::to_json(c.payload), c.json);
}

// A valid beginning that is cut short counts as one error: E2 82 gives one replacement character.
// Where the second byte can never follow the first, the bytes count singly: E0 80 gives two, the
// surrogate ED A0 80 three, and F4 90 80 80, beyond U+10FFFF, four.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF\xFEok", "\xEF\xBF\xBD\xEF\xBF\xBDok"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(utf8::lossy(bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
