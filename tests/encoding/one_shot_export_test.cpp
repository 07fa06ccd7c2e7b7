/*
 * Runs the encode_video command inside the test process and checks its answer, its progress events
 * and what ffmpeg was given or wrote. run_export carries the tests: it turns the arguments into
 * JSON text, starts the task on a new runtime, waits for the answer and returns it with the events
 * collected on the way. One fixture replaces ffmpeg with a shell script, so that arguments, output
 * and exit status can be checked exactly. The other uses the real ffmpeg and probes the files it
 * writes. Both check that no child process is left behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>

#include "encoding/encoder_args.hpp"
#include "encoding/one_shot.hpp"
#include "shell/call_args_impl.hpp"
#include "sidecar_fixture.hpp"

using namespace ravlo;
using fixture::TempDir;
using nlohmann::json;

namespace {

struct ExportRun {
  bool ok = false;
  json answer;               // null on success, the error text otherwise
  std::vector<json> events;  // payloads of "encode-video-progress", in order
  std::vector<std::string> other_event_names;

  // Returns whole payloads, so a caller can compare progress and message together. Finding events
  // by their text avoids depending on how messages from stdout and stderr interleave.
  std::vector<json> events_from(std::string_view prefix) const {
    std::vector<json> found;
    for (const auto& event : events) {
      if (event["message"].get<std::string>().starts_with(prefix)) found.push_back(event);
    }
    return found;
  }
  // Unlike events_from, the pattern must cover the entire message, including its line end.
  std::vector<json> events_matching(const std::regex& pattern) const {
    std::vector<json> found;
    for (const auto& event : events) {
      if (std::regex_match(event["message"].get<std::string>(), pattern)) found.push_back(event);
    }
    return found;
  }
  // True only when "done" is the last event, so a message sent after it counts as a failure too.
  // The JSON library compares numbers by value, so 1 also matches 1.0.
  bool done() const { return !events.empty() && events.back() == json{{"progress", 1}, {"message", "done"}}; }
};

// Blocks until the command has answered, so it returns the complete outcome of one call. A new
// runtime for each run keeps events of one export out of the next.
ExportRun run_export(json args) {
  auto app = shell::Runtime::create(4);
  ExportRun run;
  // Guards `run` inside the sink, since events can be sent from the runtime's threads while this
  // one waits.
  std::mutex mutex;
  app->add_event_sink([&](std::string_view name, const std::string& payload) {
    std::lock_guard lock(mutex);
    if (name != "encode-video-progress") {
      run.other_event_names.emplace_back(name);
      return;
    }
    run.events.push_back(json::parse(payload));
  });
  // A promise accepts one value, so a second answer to the same call would throw.
  std::promise<shell::Answer> answered;
  auto answer = answered.get_future();
  shell::CommandCall call;
  call.name = "encode_video";
  // Through the JSON text, as a call from the page arrives.
  call.args = std::move(*shell::CallArgs::parse(args.dump()));
  call.app = app;
  call.answer = shell::AnswerChannel([&answered](shell::Answer a) { answered.set_value(std::move(a)); });
  shell::start_async_task(app, encoding::encode_video_task(std::move(call)));
  auto result = answer.get();
  // The sink refers to local variables of this function, so the runtime is shut down before they
  // go out of scope.
  app->shutdown();
  run.ok = result.ok;
  // The body is JSON text in both cases: null after success, a quoted string after a failure.
  run.answer = json::parse(result.body);
  return run;
}

// ---- with a stand-in ffmpeg ----

class StandInExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_frames);
    // The frames are empty files. That is enough here, because the export counts names and the
    // script does not read images.
    for (int i = 1; i <= 4; ++i) std::ofstream(m_frames / ("frame_0000" + std::to_string(i) + ".png"));
  }
  // The stand-in records its arguments beside itself, then runs `body`.
  void stand_in(const std::string& body) {
    // Writes one argument per line, so "with space.webm" stays a single entry. The redirection
    // replaces the record of an earlier run, and recording comes first, so it is kept even when
    // `body` kills the script.
    fixture::write_script(m_bin.path() / "ffmpeg", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n" + body);
  }
  std::vector<std::string> recorded_args() const {
    std::ifstream in(m_bin.path() / "args.txt");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  json args(json extra = json::object()) const {
    json a = {{"framesDir", m_frames.string()}, {"outputPath", "out.mp4"}};
    a.update(extra);
    return a;
  }

  TempDir m_bin;
  TempDir m_work;
  std::filesystem::path m_frames = m_work.path() / "frames";
  // Declared after m_bin because it takes its path, and so destroyed before that directory goes
  // away.
  fixture::SidecarDirOverride m_override{m_bin.path()};
};

TEST_F(StandInExport, DefaultsBuildTheCommandLine) {
  stand_in("exit 0");
  // No optional key is given, so the expected line shows the defaults: 30 frames per second, mp4,
  // 1080 x 1080 and hardware encoding on.
  auto run = run_export(args());
  ASSERT_TRUE(run.ok) << run.answer;
  std::vector<std::string> expected = {
      "-y", "-hide_banner", "-progress", "pipe:1", "-framerate", "30", "-i", (m_frames / "frame_%05d.png").string()};
  // The encoder part is taken from get_encoder_args itself. This test therefore fixes which values
  // are passed on and where the part stands, not what it contains.
  for (auto& item : encoding::get_encoder_args("mp4", 1080, 1080, true)) expected.push_back(item);
  expected.push_back("out.mp4");
  EXPECT_EQ(recorded_args(), expected);

  // The width 641 and height 0 are handed on unchanged, and the trailing slash of framesDir must
  // not produce a double slash in the input pattern.
  auto given = run_export(args({{"fps", 12},
                                {"format", "webm"},
                                {"width", 641},
                                {"height", 0},
                                {"useHw", false},
                                {"framesDir", m_frames.string() + "/"},
                                {"outputPath", "with space.webm"}}));
  ASSERT_TRUE(given.ok) << given.answer;
  expected = {"-y",         "-hide_banner", "-progress", "pipe:1",
              "-framerate", "12",           "-i",        (m_frames / "frame_%05d.png").string()};
  for (auto& item : encoding::get_encoder_args("webm", 641, 0, false)) expected.push_back(item);
  expected.push_back("with space.webm");
  EXPECT_EQ(recorded_args(), expected);
}

TEST_F(StandInExport, ProgressEventsThenDone) {
  // 4 frames at 10 per second: 0.4 s expected.
  stand_in(R"(printf 'frame=2\nfps=0.0\nout_time_ms=100\nprogress=continue\n'; printf 'status\r' >&2)");
  auto run = run_export(args({{"fps", 10}}));
  ASSERT_TRUE(run.ok) << run.answer;
  EXPECT_EQ(run.answer, nullptr);
  // Two of the four frames are written, which gives 0.5.
  EXPECT_EQ(run.events_from("frame="), (std::vector<json>{{{"progress", 0.5}, {"message", "frame=2\n"}}}));
  // The value 100 is set against the expected 0.4 s taken as 400, which gives 0.25.
  EXPECT_EQ(run.events_from("out_time_ms="),
            (std::vector<json>{{{"progress", 0.25}, {"message", "out_time_ms=100\n"}}}));
  // A carriage return ends a message just as a line feed does and stays part of it. Text from
  // stderr carries progress 0.
  EXPECT_EQ(run.events_from("status"), (std::vector<json>{{{"progress", 0}, {"message", "status\r"}}}));
  // The frame, time and status messages plus "done". The fps= and progress= lines send no event.
  EXPECT_EQ(run.events.size(), 4u);
  EXPECT_TRUE(run.done());
  EXPECT_TRUE(run.other_event_names.empty());
  EXPECT_TRUE(fixture::no_children_left());
}

TEST_F(StandInExport, CountsFrameNamesOnly) {
  for (const char* name : {"FRAME_00005.png", "frame_00006.PNG", "frame_x.png", "notes.txt", "frame_.png"}) {
    std::ofstream(m_frames / name);
  }
  // The count goes by name alone, so a directory with a fitting name is included. The prefix and
  // the extension are case-sensitive, which leaves out FRAME_00005.png and frame_00006.PNG.
  std::filesystem::create_directory(m_frames / "frame_dir.png");
  // frame_0000[1-4].png, frame_x.png, frame_.png and the directory frame_dir.png: 7.
  stand_in(R"(printf 'frame=7\n')");
  auto run = run_export(args());
  ASSERT_TRUE(run.ok) << run.answer;
  // Progress is exactly 1 only if 7 files were counted; a count of 8 would give 0.875.
  EXPECT_EQ(run.events_from("frame="), (std::vector<json>{{{"progress", 1}, {"message", "frame=7\n"}}}));
}

TEST_F(StandInExport, FailuresSendNoDone) {
  struct Case {
    std::string body;
    std::string answer;
    // Compared with the full event list, so a "done" or another extra event fails the case. The
    // byte written as \377 is not valid UTF-8 and arrives as U+FFFD, the bytes EF BF BD.
    std::vector<json> stderr_events;
  } cases[] = {
      {R"(printf 'bad \377\n' >&2; exit 1)",
       "ffmpeg exited with code 1",
       {{{"progress", 0}, {"message", "bad \xEF\xBF\xBD\n"}}}},
      {"exit 69", "ffmpeg exited with code 69", {}},
      {R"(printf 'dying\n' >&2; kill -9 $$)",
       "ffmpeg exited with status: signal: 9 (SIGKILL)",
       {{{"progress", 0}, {"message", "dying\n"}}}},
      {"kill -TERM $$", "ffmpeg exited with status: signal: 15 (SIGTERM)", {}},
  };
  for (const auto& c : cases) {
    // In the kill cases the script signals its own shell, so it ends by signal and has no exit
    // code. The answer then names the signal instead.
    stand_in(c.body);
    auto run = run_export(args());
    EXPECT_FALSE(run.ok) << c.body;
    EXPECT_EQ(run.answer, c.answer) << c.body;
    EXPECT_EQ(run.events, c.stderr_events) << c.body;
    EXPECT_TRUE(fixture::no_children_left()) << c.body;
  }
}

TEST_F(StandInExport, RefusalsBeforeFfmpegStartsSendNothing) {
  stand_in("exit 0");
  const std::string missing_dir = (m_work.path() / "missing").string();
  const std::string a_file = (m_frames / "frame_00001.png").string();
  // The first problem found decides the answer: framesDir is read before outputPath, and the
  // arguments before the directory. For u32 keys, 30.0 is refused although it is a whole number,
  // and 4294967296 is one more than the largest value.
  struct Case {
    json args;
    std::string answer;
  } cases[] = {
      {json::object(),
       "invalid args `framesDir` for command `encode_video`: command encode_video missing required key framesDir"},
      {{{"framesDir", 1}, {"outputPath", "o.mp4"}},
       "invalid args `framesDir` for command `encode_video`: invalid type: integer `1`, expected a string"},
      {{{"framesDir", missing_dir}},
       "invalid args `outputPath` for command `encode_video`: command encode_video missing required key outputPath"},
      // Arguments are read before the directory is looked at.
      {{{"framesDir", missing_dir}, {"outputPath", "o"}, {"fps", -1}},
       "invalid args `fps` for command `encode_video`: invalid value: integer `-1`, expected u32"},
      {args({{"fps", 30.0}}),
       "invalid args `fps` for command `encode_video`: invalid type: floating point `30.0`, expected u32"},
      {args({{"fps", 4294967296}}),
       "invalid args `fps` for command `encode_video`: invalid value: integer `4294967296`, expected u32"},
      {args({{"format", 5}}),
       "invalid args `format` for command `encode_video`: invalid type: integer `5`, expected a string"},
      {args({{"width", "1"}}),
       "invalid args `width` for command `encode_video`: invalid type: string \"1\", expected u32"},
      {args({{"height", true}}),
       "invalid args `height` for command `encode_video`: invalid type: boolean `true`, expected u32"},
      {args({{"useHw", "yes"}}),
       "invalid args `useHw` for command `encode_video`: invalid type: string \"yes\", expected a boolean"},
      {args({{"framesDir", missing_dir}}), "Failed to read frames dir: No such file or directory (os error 2)"},
      {args({{"framesDir", a_file}}), "Failed to read frames dir: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    // The script would create this file at its start, so its absence after the run shows that
    // ffmpeg was not started. A record from an earlier run would spoil that check.
    std::filesystem::remove(m_bin.path() / "args.txt");
    auto run = run_export(c.args);
    EXPECT_FALSE(run.ok) << c.args;
    EXPECT_EQ(run.answer, c.answer) << c.args;
    EXPECT_TRUE(run.events.empty()) << c.args;
    EXPECT_FALSE(std::filesystem::exists(m_bin.path() / "args.txt")) << c.args;
  }
  // Null counts as absent for the optional keys.
  auto nulls = run_export(args({{"fps", nullptr}, {"format", nullptr}, {"width", nullptr}, {"useHw", nullptr}}));
  // Succeeds with the script in place, so null values fall back to defaults instead of failing the
  // type check.
  EXPECT_TRUE(nulls.ok) << nulls.answer;
}

TEST_F(StandInExport, SidecarThatCannotBeFoundOrStarted) {
  // No script has been written in this test, so the sidecar directory is empty and starting ffmpeg
  // fails with error 2.
  auto missing = run_export(args());
  EXPECT_EQ(missing.answer, "Failed to spawn ffmpeg: No such file or directory (os error 2)");
  EXPECT_TRUE(missing.events.empty());

  // A bare file name has no parent directory, so there is no place to look for the sidecar. This
  // fails before a start is attempted and gives a different message.
  os::set_executable_path_for_tests("ravlo");
  auto unresolved = run_export(args());
  EXPECT_EQ(unresolved.answer, "Could not resolve ffmpeg sidecar: current executable path has no parent");
  EXPECT_TRUE(unresolved.events.empty());
}

// ---- with the real ffmpeg beside the test executable ----

class RealExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_frames);
    // Twenty frames at the 10 per second set in args() make a clip of 2 s.
    ASSERT_TRUE(fixture::make_frames(m_frames, 20));
  }
  json args(const std::string& output, json extra = json::object()) const {
    json a = {{"framesDir", m_frames.string()},
              {"outputPath", (m_work.path() / output).string()},
              {"fps", 10},
              {"width", 64},
              {"height", 48},
              {"useHw", false}};
    // Applied last, so a test can override the small software-encoded defaults, framesDir
    // included.
    a.update(extra);
    return a;
  }

  TempDir m_work;
  std::filesystem::path m_frames = m_work.path() / "frames";
};

TEST_F(RealExport, EachFormatWritesAPlayableFile) {
  struct Case {
    std::string format, output, codec;
    // Frame counts are a range because resampling may round: 2 s at 15 per second is 30 frames,
    // and one more or less is accepted. The other formats must keep exactly 20. The odd size 65 x
    // 47 comes out as 66 x 48, rounded up to even numbers.
    int width, height, min_frames, max_frames;
    json extra;
  } cases[] = {
      {"mp4", "out.mp4", "h264", 64, 48, 20, 20, json::object()},
      {"mov", "out.mov", "h264", 64, 48, 20, 20, json::object()},
      {"webm", "out.webm", "vp9", 64, 48, 20, 20, json::object()},
      // 2 s resampled to 15 per second.
      {"gif", "out.gif", "gif", 64, 48, 29, 31, json::object()},
      {"mp4", "odd.mp4", "h264", 66, 48, 20, 20, {{"width", 65}, {"height", 47}}},
  };
  for (const auto& c : cases) {
    json a = args(c.output, {{"format", c.format}});
    a.update(c.extra);
    auto run = run_export(a);
    ASSERT_TRUE(run.ok) << c.output << ": " << run.answer;
    EXPECT_TRUE(run.done()) << c.output;
    auto stream = fixture::probe(m_work.path() / c.output);
    EXPECT_EQ(stream.value("codec_name", ""), c.codec) << c.output;
    EXPECT_EQ(stream.value("width", 0), c.width) << c.output;
    EXPECT_EQ(stream.value("height", 0), c.height) << c.output;
    // The probe reports the count as text. If it is absent, "0" falls below the minimum and fails
    // the check.
    const int frames = std::stoi(stream.value("nb_read_frames", "0"));
    EXPECT_GE(frames, c.min_frames) << c.output;
    EXPECT_LE(frames, c.max_frames) << c.output;
    // Progress from ffmpeg's machine-readable lines rises and reaches the end (the GIF passes it:
    // resampled to 15 per second it writes more frames than there are files).
    auto frame_events = run.events_matching(std::regex("frame=[0-9]+\n"));
    // Without this check an export that sent no frame messages would skip the loop and then call
    // back() on an empty vector.
    ASSERT_FALSE(frame_events.empty()) << c.output;
    for (std::size_t i = 1; i < frame_events.size(); ++i) {
      EXPECT_GE(frame_events[i]["progress"].get<double>(), frame_events[i - 1]["progress"].get<double>());
    }
    // For the GIF about 30 frames are written from 20 files, so progress ends near 1.5. It is not
    // capped at 1.
    EXPECT_GE(frame_events.back()["progress"].get<double>(), 1.0) << c.output;
    EXPECT_TRUE(fixture::no_children_left());
  }
}

TEST_F(RealExport, HardwareEncoderMissingHereFailsWithItsDiagnostics) {
  auto run = run_export(args("hw.mp4", {{"useHw", true}}));
  EXPECT_FALSE(run.ok);
  // Just a non-zero code is required, and a negative one is accepted, because the number is chosen
  // by ffmpeg.
  EXPECT_TRUE(std::regex_match(run.answer.get<std::string>(), std::regex("ffmpeg exited with code -?[1-9][0-9]*")))
      << run.answer;
  EXPECT_FALSE(run.done());
  // Depends on an ffmpeg built without this encoder. The message has to start with the text, so
  // the diagnostic must arrive as a line of its own.
  EXPECT_FALSE(run.events_from("Unknown encoder 'h264_videotoolbox'").empty());
  for (const auto& event : run.events) EXPECT_EQ(event["progress"], 0) << event;
}

TEST_F(RealExport, InputsFfmpegRefuses) {
  // An existing directory without frames passes the command's own check, so the refusal comes from
  // ffmpeg.
  TempDir empty;
  struct Case {
    const char* name;
    json args;
  } cases[] = {
      {"output directory missing", args("missing/out.mp4")},
      {"unknown format", args("out.xyz", {{"format", "xyz"}})},
      {"no frames", args("out.mp4", {{"framesDir", empty.path().string()}})},
      {"frame rate 0", args("out.mp4", {{"fps", 0}})},
  };
  for (const auto& c : cases) {
    auto run = run_export(c.args);
    EXPECT_FALSE(run.ok) << c.name;
    // In these cases ffmpeg does start and then gives up, unlike the refusals of bad arguments.
    // The code itself is left open.
    EXPECT_TRUE(run.answer.get<std::string>().starts_with("ffmpeg exited with code ")) << c.name << ": " << run.answer;
    EXPECT_FALSE(run.done()) << c.name;
    // The diagnostics of ffmpeg must reach the caller, since the answer holds nothing but the exit
    // code.
    EXPECT_FALSE(run.events.empty()) << c.name;
    EXPECT_TRUE(fixture::no_children_left()) << c.name;
  }
}

}  // namespace
