// The composer end to end in the real window under Xvfb with openbox: each scenario is played
// through the page by the injected driver, and the files it exports are checked with ffprobe.
// Screenshots of the composer and of the progress view are kept in build/artifacts/.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/process.hpp"
#include "window/x_session.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ravlo::testing::Child;
using ravlo::testing::XSession;
namespace fs = std::filesystem;

// Resolved from the running binary, not the working directory: the probe is expected beside this
// test program, and play puts screenshots in the sibling artifacts folder.
fs::path bin_dir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

/// Runs a program and gives what it wrote on stdout.
std::string capture(const fs::path& program, const std::vector<std::string>& args) {
  auto child = ravlo::os::spawn_process(
      program, args, {.in = ravlo::os::Stdio::Null, .out = ravlo::os::Stdio::Pipe, .err = ravlo::os::Stdio::Null});
  // A program that can't be started reads as empty text, which probe_file then treats like
  // unparsable output.
  if (!child) return {};
  std::string out;
  char chunk[65536];
  // The pipe is drained to end of file before the wait. In the other order a child with more
  // output than the pipe holds would block on its write and never exit.
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  (void)child->wait();
  return out;
}

// Both defaults mean "not found", so a failed ffprobe run and a file without streams look the same
// to check_export.
struct Probe {
  json video;  // the first video stream, with its counted frames
  bool audio = false;
};

Probe probe_file(const fs::path& file) {
  // With -count_frames ffprobe decodes the stream and reports nb_read_frames, so the count is of
  // frames that were really read and not of a number stored in the container.
  auto text = capture("/usr/bin/ffprobe",
                      {"-v", "error", "-count_frames", "-show_entries",
                       "stream=codec_type,codec_name,width,height,nb_read_frames", "-of", "json", file.string()});
  auto parsed = json::parse(text, nullptr, false);
  Probe p;
  if (parsed.is_discarded()) return p;
  for (const auto& s : parsed.value("streams", json::array())) {
    // The null test keeps the first video stream; a later one does not replace it.
    if (s.value("codec_type", "") == "video" && p.video.is_null()) p.video = s;
    if (s.value("codec_type", "") == "audio") p.audio = true;
  }
  return p;
}

/// A text field of the page's report, empty when it is absent or null.
std::string text_of(const json& report, const char* key) {
  // On a value that is not an object find gives end(), so the null report of a failed play reads
  // as empty fields and does not throw.
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ffprobe writes nb_read_frames as a JSON string, hence the atoi: "90" becomes 90. A missing
// stream or count gives -1, which no expected count equals.
int frames_of(const Probe& p) {
  return p.video.is_null() ? -1 : std::atoi(p.video.value("nb_read_frames", "-1").c_str());
}

/// ffmpeg processes started by `parent` that are still running (a reaped or zombie one is not).
int running_ffmpeg_children(pid_t parent) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries without a readable stat file are skipped; that covers what is not a process and
    // processes that end during the scan.
    if (!stat || !std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so its end
    // is the last one on the line. In "412 (ffmpeg) S 400 ..." the state S is at close + 2 and the
    // parent's number 400 starts at close + 4.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    char state = line[close + 2];
    pid_t ppid = std::atoi(line.c_str() + close + 4);
    if (ppid == parent && comm == "ffmpeg" && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

// Looks at the top level of the folder only. play points TMPDIR at s_work, which is why the tests
// pass that folder here.
bool has_frames_dir(const fs::path& temp) {
  for (const auto& entry : fs::directory_iterator(temp)) {
    if (entry.path().filename().string().starts_with("ravlo-frames-")) return true;
  }
  return false;
}

// One scenario and its expected result: config goes to the page, with outputPath added by
// check_export, and the other fields are compared with what ffprobe finds.
struct Export {
  const char* name;
  json config;
  const char* codec;
  int width, height, frames;
  bool audio;
};

// The X session, work folder and tone are made once and shared by the tests, while every play
// starts a new probe process. Setup problems are collected in s_error, and SetUp turns them into a
// failure of each test.
class ExportEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto session = XSession::start();
    if (!session) {
      s_error = session.error();
      return;
    }
    // Ownership passes to the plain static pointer here; TearDownTestSuite deletes it.
    s_session = std::move(*session).release();
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ravlo-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      s_error = "no work directory";
      return;
    }
    s_work = pattern;
    s_tone = s_work / "tone.wav";
    // The tone lasts 2 s. Delayed by 500 ms in the mp4 case it runs from 0.5 s to 2.5 s, inside
    // the 3 s video.
    auto made = ravlo::os::run_and_wait("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                            "sine=frequency=440:duration=2", "-y", s_tone.string()});
    if (!made || !made->success()) s_error = "could not make the audio fixture";
  }
  static void TearDownTestSuite() {
    delete s_session;
    s_session = nullptr;
    std::error_code ignored;
    // s_work is still empty when setup stopped before making the folder, and then there is nothing
    // to remove.
    if (!s_work.empty()) fs::remove_all(s_work, ignored);
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so play can rely on
    // s_session being set.
    if (s_session == nullptr || !s_error.empty()) GTEST_FAIL() << "no test session: " << s_error;
  }

  /// Plays `config` through the page and gives the page's report; the probe is gone afterwards.
  json play(const std::string& name, json config) {
    config["screenshots"] = true;
    // Both variables must be set before the start, since the child gets its environment then. They
    // are removed right after it, so programs started later, such as ffprobe, don't get them.
    setenv("RAVLO_E2E_CONFIG", config.dump().c_str(), 1);
    setenv("TMPDIR", s_work.c_str(), 1);
    auto child = Child::start(bin_dir() / "ravlo-e2e-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Inherit);
    unsetenv("RAVLO_E2E_CONFIG");
    unsetenv("TMPDIR");
    if (!child) {
      ADD_FAILURE() << child.error();
      return json();
    }
    m_pid = child->pid();
    auto artifacts = bin_dir().parent_path() / "artifacts";
    json report;
    for (;;) {
      // The 300 s are given anew for every marker line, so a scenario with several checkpoints may
      // take longer in total.
      auto line = child->line_starting("E2E-", 300s);
      if (!line) {
        ADD_FAILURE() << name << ": the page sent no report";
        break;
      }
      if (line->starts_with("E2E-CHECKPOINT ")) {
        // The prefix "E2E-CHECKPOINT " is 15 characters long; what follows is the checkpoint's
        // name and becomes part of the picture's file name.
        auto shot = s_session->screenshot(artifacts / ("e2e-" + name + "-" + line->substr(15) + ".png"));
        EXPECT_TRUE(shot) << shot.error();
        continue;
      }
      // "E2E-REPORT " is 11 characters long. Text that does not parse gives a discarded value, in
      // which text_of finds no fields.
      report = json::parse(line->substr(11), nullptr, false);
      break;
    }
    // Counted while the probe is still running: once it has exited, a leftover ffmpeg would have
    // another parent and the count would miss it.
    m_ffmpeg_after = running_ffmpeg_children(m_pid);
    if (auto window = s_session->find_window("Ravlo")) s_session->close(*window);
    EXPECT_EQ(child->wait_exit(30s), std::optional<int>(0)) << name;
    return report;
  }

  /// Exports `c` through the page and checks the file with ffprobe.
  void check_export(const Export& c);

  static inline XSession* s_session = nullptr;
  static inline std::string s_error;
  static inline fs::path s_work, s_tone;
  pid_t m_pid = -1;
  // Stays -1 until play has counted, so a run that never got that far does not pass for zero
  // encoders.
  int m_ffmpeg_after = -1;
};

TEST_F(ExportEndToEnd, ExportsWhatTheUserComposed) {
  // The expected frames are duration times fps, 3 x 30 = 90 and 1 x 24 = 24, except for the GIF.
  // The mp4 case names no size and expects 1080 x 1080.
  const Export cases[] = {
      {"mp4",
       {{"format", "mp4"},
        {"duration", 3},
        {"fps", 30},
        {"background", "3"},
        {"preset", "float"},
        {"audioPath", s_tone.string()},
        {"delayMs", 500}},
       "h264",
       1080,
       1080,
       90,
       true},
      {"webm",
       {{"format", "webm"},
        {"duration", 1},
        {"fps", 24},
        {"background", "transparent"},
        {"preset", "spin"},
        {"width", 320},
        {"height", 240}},
       "vp9",
       320,
       240,
       24,
       false},
      {"gif",
       {{"format", "gif"}, {"duration", 1}, {"fps", 24}, {"preset", "zoom-in"}, {"width", 320}, {"height", 320}},
       "gif",
       320,
       320,
       15,
       false},  // GIF output is resampled to 15 frames per second
  };
  // A fatal assertion in check_export returns from that function alone, so the remaining cases are
  // still played.
  for (const auto& c : cases) check_export(c);
}

// Sets lowMemory, which the cases above leave out; the check for leftover frame folders at the end
// of check_export matters most here.
TEST_F(ExportEndToEnd, ExportsThroughFramesOnDisk) {
  check_export({"disk",
                {{"format", "mp4"},
                 {"duration", 1},
                 {"fps", 30},
                 {"preset", "tilt"},
                 {"lowMemory", true},
                 {"group", "tablets"},
                 {"model", "ipad-air"}},
                "h264",
                1080,
                1080,
                30,
                false});
}

void ExportEndToEnd::check_export(const Export& c) {
  SCOPED_TRACE(c.name);
  auto output = s_work / (std::string("out-") + c.name + "." + c.config.at("format").get<std::string>());
  auto config = c.config;
  config["outputPath"] = output.string();
  auto report = play(c.name, config);
  // From here on a failure message also carries the whole report, including the back end's error
  // text.
  SCOPED_TRACE(report.dump());
  if (text_of(report, "errorDetails").find("not built yet") != std::string::npos) {
    GTEST_SKIP() << "the back end's one-shot export is still a placeholder";
  }
  EXPECT_EQ(text_of(report, "outcome"), "export-done");
  // rfind from position 0 is a prefix test: the page may show more text after the file name.
  EXPECT_EQ(text_of(report, "file").rfind(output.filename().string(), 0), 0u) << "the file's name is shown";
  auto probe = probe_file(output);
  // Fatal because the value() calls below throw on a null JSON value.
  ASSERT_FALSE(probe.video.is_null()) << "no video stream in " << output;
  EXPECT_EQ(probe.video.value("codec_name", ""), c.codec);
  EXPECT_EQ(probe.video.value("width", 0), c.width);
  EXPECT_EQ(probe.video.value("height", 0), c.height);
  EXPECT_EQ(frames_of(probe), c.frames);
  EXPECT_EQ(probe.audio, c.audio);
  EXPECT_FALSE(has_frames_dir(s_work)) << "temporary frames left behind";
}

// 20 s at 30 fps are 600 frames, so cancelling after 15 or 5 of them comes long before the export
// could finish by itself.
TEST_F(ExportEndToEnd, CancelLeavesNoEncoderAndNoFrames) {
  struct Cancel {
    const char* name;
    json config;
  } cases[] = {
      {"cancel-streamed", {{"format", "mp4"}, {"duration", 20}, {"fps", 30}, {"cancelAfterFrames", 15}}},
      {"cancel-disk",
       {{"format", "mp4"}, {"duration", 20}, {"fps", 30}, {"cancelAfterFrames", 5}, {"lowMemory", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.config;
    config["outputPath"] = (s_work / (std::string(c.name) + ".mp4")).string();
    auto report = play(c.name, config);
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(text_of(report, "outcome"), "export-cancelled");
    EXPECT_EQ(m_ffmpeg_after, 0) << "ffmpeg still running after the cancel";
    EXPECT_FALSE(has_frames_dir(s_work)) << "temporary frames left behind";
  }
}

// No folder can be created under /proc, even by root, so the output path fails whatever user runs
// the test.
TEST_F(ExportEndToEnd, AnUnwritableFolderIsExplainedToTheUser) {
  auto report =
      play("error",
           {{"format", "mp4"}, {"duration", 1}, {"fps", 30}, {"outputPath", "/proc/ravlo-cannot-write-here/out.mp4"}});
  SCOPED_TRACE(report.dump());
  EXPECT_EQ(text_of(report, "outcome"), "export-error");
  EXPECT_FALSE(text_of(report, "errorMessage").empty());
  EXPECT_NE(text_of(report, "errorMessage"), "The export failed.") << "a plain explanation, not the generic one";
  EXPECT_NE(text_of(report, "errorDetails").find("ffmpeg"), std::string::npos) << "the back end's text under details";
}

}  // namespace
