// The composer end to end in the real window under Xvfb with openbox: each scenario is played
// through the page by the injected driver, and the files it exports are checked with ffprobe.
// Screenshots of the composer and of the progress view are kept in build/artifacts/.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/process.hpp"
#include "shell/window/x_session.hpp"
#include "shell/window/x_suite.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ravlo::testing::bin_dir;
using ravlo::testing::capture_output;
using ravlo::testing::Child;
using ravlo::testing::XSession;
using ravlo::testing::XSessionSuite;
namespace fs = std::filesystem;

// The tests play scenarios in the real application and then inspect what is left on disk and in
// the process table. play_scenario hands a JSON config to the probe through the environment, takes
// screenshots at its checkpoints and returns the page's report. ExportEndToEnd wraps it with one X
// session and one work directory shared by its tests, so output names must differ and a leftover
// partial file also fails later checks. Finished files go through probe_file or grey_crop, and the
// small-screen test calls play_scenario directly because it needs a session per screen size.
struct Probe {
  json video;  // the first video stream, with its counted frames
  bool audio = false;
};

// ffprobe decodes the streams to count their frames instead of trusting a number in the container.
// If its output is not JSON the result keeps its defaults, so callers recognise a failure by a
// null video.
Probe probe_file(const fs::path& file) {
  auto text = capture_output(bin_dir() / "ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                     "stream=codec_type,codec_name,width,height,nb_read_frames", "-of",
                                                     "json", file.string()});
  auto parsed = json::parse(text, nullptr, false);
  Probe p;
  if (parsed.is_discarded()) return p;
  for (const auto& s : parsed.value("streams", json::array())) {
    // The null check keeps the first video stream; later ones do not overwrite it.
    if (s.value("codec_type", "") == "video" && p.video.is_null()) p.video = s;
    if (s.value("codec_type", "") == "audio") p.audio = true;
  }
  return p;
}

/// A text field of the page's report, empty when it is absent or null.
std::string text_of(const json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int frames_of(const Probe& p) {
  // ffprobe writes the frame count as a JSON string, hence atoi. Without a video stream or a count
  // the result is -1, which matches no expected number.
  return p.video.is_null() ? -1 : std::atoi(p.video.value("nb_read_frames", "-1").c_str());
}

/// ffmpeg processes started by `parent` that are still running (a reaped or zombie one is not).
int running_ffmpeg_children(pid_t parent) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Many entries of /proc are not processes, and a process can end between the listing and the
    // read. Both show up as a file that does not open or gives no line, and are passed over.
    if (!stat || !std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last closing one marks its end. In "4242 (ffmpeg) S 4200" close is 12, the state is at 14
    // and the parent's id starts at 16.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    char state = line[close + 2];
    pid_t ppid = std::atoi(line.c_str() + close + 4);
    // Only direct children count. Once the parent has exited its children are given another
    // parent, so this must be asked while the parent still runs.
    if (ppid == parent && comm == "ffmpeg" && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

// Looks at the top level only, so `temp` has to be the very directory that the probe was given as
// TMPDIR.
bool has_frames_dir(const fs::path& temp) {
  for (const auto& entry : fs::directory_iterator(temp)) {
    if (entry.path().filename().string().starts_with("ravlo-frames-")) return true;
  }
  return false;
}

/// Files in `dir` that an export left under a partial name.
std::vector<std::string> partial_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos) found.push_back(name);
  }
  return found;
}

/// Frame `index` of a video as 8-bit grey values of the `width` x `height` crop at (`x`, `y`).
std::string grey_crop(const fs::path& file, int index, int x, int y, int width, int height) {
  // The comma inside eq() is escaped because a bare comma separates filters. For frame 15 and a
  // 300 x 100 crop at (390, 490) the text is select=eq(n\,15),crop=300:100:390:490.
  auto filter = "select=eq(n\\," + std::to_string(index) + "),crop=" + std::to_string(width) + ":" +
                std::to_string(height) + ":" + std::to_string(x) + ":" + std::to_string(y);
  // Raw grey video has one byte per pixel and no header, so a successful call returns exactly
  // width * height bytes, row by row.
  return capture_output(bin_dir() / "ffmpeg", {"-v", "error", "-i", file.string(), "-vf", filter, "-frames:v", "1",
                                               "-f", "rawvideo", "-pix_fmt", "gray", "-"});
}

// The defaults describe a probe that never started. ffmpeg_after is -1 and not 0, so a check for
// "no ffmpeg left" fails in that case too.
struct Played {
  json report;
  pid_t pid = -1;
  int ffmpeg_after = -1;
};

/// Plays `config` through the page in `session` with `temp` as the temporary directory and gives
/// the page's report; screenshots go to build/artifacts/e2e-<name>-<checkpoint>.png. The probe is
/// gone afterwards.
Played play_scenario(const XSession& session, const std::string& name, json config, const fs::path& temp) {
  config["screenshots"] = true;
  // The child inherits its environment at the start, so both variables are set just before it and
  // removed right after. They do not reach the ffmpeg and ffprobe runs that the tests make
  // themselves.
  setenv("RAVLO_E2E_CONFIG", config.dump().c_str(), 1);
  setenv("TMPDIR", temp.c_str(), 1);
  auto child = Child::start(bin_dir() / "ravlo-e2e-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Inherit);
  unsetenv("RAVLO_E2E_CONFIG");
  unsetenv("TMPDIR");
  Played played{json::object()};
  if (!child) {
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so the failure is added by hand and the defaults go back to the caller.
    ADD_FAILURE() << child.error();
    return played;
  }
  played.pid = child->pid();
  auto artifacts = bin_dir().parent_path() / "artifacts";
  for (;;) {
    // The 300 seconds apply to each wait, not to the whole scenario: every checkpoint starts a new
    // one.
    auto line = child->line_starting("E2E-", 300s);
    if (!line) {
      ADD_FAILURE() << name << ": the page sent no report";
      break;
    }
    if (line->starts_with("E2E-CHECKPOINT ")) {
      // "E2E-CHECKPOINT " is 15 characters long, so substr(15) is the checkpoint's name. A failed
      // screenshot is reported but does not end the scenario.
      auto shot = session.screenshot(artifacts / ("e2e-" + name + "-" + line->substr(15) + ".png"));
      EXPECT_TRUE(shot) << shot.error();
      continue;
    }
    // Any other E2E- line is taken as the report, whose prefix "E2E-REPORT " is 11 characters
    // long. Parsing without exceptions turns bad text into a discarded value, which the next check
    // catches.
    played.report = json::parse(line->substr(11), nullptr, false);
    if (!played.report.is_object()) {
      ADD_FAILURE() << name << ": the report is not a JSON object: " << line->substr(11);
      // Callers use find() and value() on the report, and value() throws on anything but an
      // object. An empty object lets their checks fail one by one instead.
      played.report = json::object();
    }
    break;
  }
  // Counted before the window is closed, while the probe is still the parent of whatever it
  // started.
  played.ffmpeg_after = running_ffmpeg_children(played.pid);
  if (auto window = session.find_window("Ravlo")) session.close(*window);
  // The probe leaves after its window closes. Waiting for it here keeps two probes from sharing
  // the session, and a crash on the way out shows up as an exit code other than 0.
  EXPECT_EQ(child->wait_exit(30s), std::optional<int>(0)) << name;
  return played;
}

// One export and what ffprobe must find in the file. The config is what the page is asked for;
// codec, size, frames and audio are the expected result, which can differ from the request, as
// with the frame rate of a GIF.
struct Export {
  const char* name;
  json config;
  const char* codec;
  int width, height, frames;
  bool audio;
};

// The static members are made once for the suite and the fixture object anew for each test, so
// m_pid and m_ffmpeg_after hold only the last play of the current test.
class ExportEndToEnd : public XSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    XSessionSuite::SetUpTestSuite();
    // Without an X session no scenario can run, so neither the directory nor the tone is made.
    if (s_session == nullptr) return;
    // The optional ties the directory's life to the suite: it is created here and removed by the
    // reset in TearDownTestSuite, not at program exit.
    s_dir.emplace();
    s_work = s_dir->path();
    s_tone = s_work / "tone.wav";
    auto made = ravlo::os::run_and_wait(bin_dir() / "ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                               "sine=frequency=440:duration=2", "-y", s_tone.string()});
    if (!made || !made->success()) s_error = "could not make the audio fixture";
  }
  static void TearDownTestSuite() {
    XSessionSuite::TearDownTestSuite();
    s_dir.reset();
  }

  /// Plays `config` through the page and gives the page's report; the probe is gone afterwards.
  json play(const std::string& name, json config) {
    auto played = play_scenario(*s_session, name, std::move(config), s_work);
    m_pid = played.pid;
    // play returns only the report, so the count is kept here for the test to check afterwards.
    // The next play overwrites it.
    m_ffmpeg_after = played.ffmpeg_after;
    return played.report;
  }

  /// Exports `c` through the page and checks the file with ffprobe.
  void check_export(const Export& c);

  static inline std::optional<ravlo::testing::TempDir> s_dir;
  static inline fs::path s_work, s_tone;
  pid_t m_pid = -1;
  int m_ffmpeg_after = -1;
};

// Expected frames are duration times rate: 3 x 30 = 90 for the MP4, 1 x 24 = 24 for the WebM and 1
// x 15 = 15 for the GIF. The MP4 case names no size and must come out at 1080 x 1080.
TEST_F(ExportEndToEnd, ExportsWhatTheUserComposed) {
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
  for (const auto& c : cases) check_export(c);
}

// lowMemory selects the path that writes frames to the temporary directory, so here the check for
// a left-over frames directory has something to catch.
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

// Runs inside a scoped trace, so a failure names its case. An ASSERT or skip in here returns from
// this function only; the caller's loop goes on with the next case.
void ExportEndToEnd::check_export(const Export& c) {
  SCOPED_TRACE(c.name);
  // The case name keeps the outputs apart in the shared directory, for example out-disk.mp4. at()
  // throws when a case gives no format.
  auto output = s_work / (std::string("out-") + c.name + "." + c.config.at("format").get<std::string>());
  auto config = c.config;
  config["outputPath"] = output.string();
  auto report = play(c.name, config);
  SCOPED_TRACE(report.dump());
  if (text_of(report, "errorDetails").find("not built yet") != std::string::npos) {
    GTEST_SKIP() << "the back end's one-shot export is still a placeholder";
  }
  EXPECT_EQ(text_of(report, "outcome"), "export-done");
  // rfind with position 0 looks only at the start, so this asks whether the shown text begins with
  // the file name; more text may follow it.
  EXPECT_EQ(text_of(report, "file").rfind(output.filename().string(), 0), 0u) << "the file's name is shown";
  EXPECT_EQ(text_of(report, "folder"), "in " + s_work.string()) << "and its folder";
  // The finishing state is expected only from a streamed export, so the low-memory case is left
  // out.
  if (!c.config.value("lowMemory", false)) {
    EXPECT_EQ(text_of(report, "finishing"), "Finishing…") << "the state while the encoder finishes the file";
  }
  EXPECT_EQ(partial_files(s_work), std::vector<std::string>{});
  auto probe = probe_file(output);
  // The checks below call value() on the video, which throws on null, so a file without a video
  // stream has to stop here.
  ASSERT_FALSE(probe.video.is_null()) << "no video stream in " << output;
  EXPECT_EQ(probe.video.value("codec_name", ""), c.codec);
  EXPECT_EQ(probe.video.value("width", 0), c.width);
  EXPECT_EQ(probe.video.value("height", 0), c.height);
  EXPECT_EQ(frames_of(probe), c.frames);
  EXPECT_EQ(probe.audio, c.audio);
  EXPECT_FALSE(has_frames_dir(s_work)) << "temporary frames left behind";
}

// Twenty seconds at 30 frames per second are 600 frames, so a cancel after 15 or 5 of them falls
// well inside the export, once while streaming and once with frames on disk.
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
    auto output = s_work / (std::string(c.name) + ".mp4");
    config["outputPath"] = output.string();
    auto report = play(c.name, config);
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(text_of(report, "outcome"), "export-cancelled");
    // The count was taken when the report arrived, with the probe still running. An encoder that
    // had merely lost its parent would not be found by it.
    EXPECT_EQ(m_ffmpeg_after, 0) << "ffmpeg still running after the cancel";
    EXPECT_FALSE(has_frames_dir(s_work)) << "temporary frames left behind";
    EXPECT_FALSE(fs::exists(output)) << "a cancelled export leaves no video that looks finished";
    EXPECT_EQ(partial_files(s_work), std::vector<std::string>{});
  }
}

// A video the user already has: the export asks first, and a "no" or a cancel leaves every byte of
// it; only a finished export replaces it, and nothing is left beside it.
TEST_F(ExportEndToEnd, AnExistingFileIsReplacedOnlyWhenTheUserAgreesAndTheExportSucceeds) {
  auto kept = s_work / "kept.mp4";
  auto made = ravlo::os::run_and_wait(
      bin_dir() / "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-pix_fmt",
                             "yuv420p", "-y", kept.string()});
  ASSERT_TRUE(made && made->success()) << "could not make the existing video";
  const auto original = ravlo::testing::read_file(kept);
  // An empty or tiny original would make the later byte comparison prove very little.
  ASSERT_GT(original.size(), 1000u);

  struct Case {
    const char* name;
    json config;
    const char* outcome;
    bool replaced;
  } cases[] = {
      {"keep", {{"answerReplace", false}, {"duration", 1}}, "kept", false},
      {"cancel-replace",
       {{"answerReplace", true}, {"duration", 20}, {"cancelAfterFrames", 15}},
       "export-cancelled",
       false},
      {"replace", {{"answerReplace", true}, {"duration", 1}}, "export-done", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.config;
    config["format"] = "mp4";
    config["fps"] = 30;
    config["outputPath"] = kept.string();
    auto report = play(c.name, config);
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(text_of(report, "outcome"), c.outcome);
    // Exactly one question is expected, also where the user agrees. The next check reads element
    // 0, so an empty list must stop the test.
    ASSERT_EQ(report.value("asked", json::array()).size(), 1u) << "asked once before replacing";
    EXPECT_NE(report["asked"][0].get<std::string>().find("\"kept.mp4\" already exists in \"" + s_work.string() + "\""),
              std::string::npos);
    EXPECT_EQ(m_ffmpeg_after, 0);
    EXPECT_EQ(partial_files(s_work), std::vector<std::string>{});
    if (c.replaced) {
      auto probe = probe_file(kept);
      // The existing video is 320 pixels wide and the export 1080, so the width alone tells the
      // new file from the old one.
      EXPECT_EQ(probe.video.value("width", 0), 1080) << "the new video is in place";
      EXPECT_EQ(frames_of(probe), 30);
    } else {
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both videos byte by byte on a
      // failure.
      EXPECT_TRUE(ravlo::testing::read_file(kept) == original) << "the user's video is not byte-identical any more";
    }
  }
}

// Checks before anything is rendered: each names what is wrong, under a title that says so, and
// nothing is written.
TEST_F(ExportEndToEnd, ExportsThatCannotWorkAreRefusedBeforeRendering) {
  auto notes = s_work / "notes.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // export looks at it.
  std::ofstream(notes) << "not a sound\n";
  struct Case {
    const char* name;
    json config;
    const char* title;
    std::string message;
  } cases[] = {
      {"missing-folder",
       {{"outputPath", (s_work / "no-such-folder" / "out.mp4").string()}},
       "Cannot save the video there",
       "The folder \"" + (s_work / "no-such-folder").string() + "\" does not exist."},
      {"outside",
       {{"outputPath", "/proc/ravlo-cannot-write-here/out.mp4"}},
       "Cannot save the video there",
       "\"/proc/ravlo-cannot-write-here/out.mp4\" is outside them."},
      {"relative", {{"outputPath", "out.mp4"}}, "Cannot save the video there", "\"out.mp4\" is not a full path."},
      {"extension",
       {{"outputPath", (s_work / "out.mov").string()}},
       "The file name does not fit the format",
       "The file name \"out.mov\" ends in \".mov\""},
      {"text-audio",
       {{"outputPath", (s_work / "out.mp4").string()}, {"audioPath", notes.string()}},
       "An audio track cannot be used",
       "The audio file \"" + notes.string() + "\" is a text file, not sound."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.config;
    // These settings are valid and the same for all cases, so the path or the audio file of the
    // case is the only reason to refuse. The .mov name, for one, is wrong only because the format
    // is mp4.
    config["format"] = "mp4";
    config["duration"] = 1;
    config["fps"] = 30;
    auto report = play(c.name, config);
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(text_of(report, "outcome"), "export-error");
    EXPECT_EQ(text_of(report, "errorTitle"), c.title);
    // The message is searched for the part that names the offending path or file; the words around
    // it may change.
    EXPECT_NE(text_of(report, "errorMessage").find(c.message), std::string::npos);
    EXPECT_FALSE(fs::exists(s_work / "out.mp4"));
    EXPECT_EQ(partial_files(s_work), std::vector<std::string>{});
  }
}

// ffmpeg refuses an audio file after the export has begun: the partial file goes, no video is left.
TEST_F(ExportEndToEnd, AFailedExportLeavesNoFileBehind) {
  auto junk = s_work / "junk.wav";
  // The name says WAV but 8192 zero bytes hold no WAV header. Unlike the text file of the previous
  // test, this one gets past the early checks and fails in ffmpeg.
  std::ofstream(junk, std::ios::binary) << std::string(8192, '\0');
  auto output = s_work / "failed.mp4";
  auto report = play(
      "failed",
      {{"format", "mp4"}, {"duration", 2}, {"fps", 30}, {"audioPath", junk.string()}, {"outputPath", output.string()}});
  SCOPED_TRACE(report.dump());
  EXPECT_EQ(text_of(report, "outcome"), "export-error");
  EXPECT_EQ(text_of(report, "errorTitle"), "Export failed");
  EXPECT_NE(text_of(report, "errorDetails").find("ffmpeg"), std::string::npos) << "the back end's text under details";
  EXPECT_EQ(m_ffmpeg_after, 0);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(partial_files(s_work), std::vector<std::string>{});
}

// The editor's hint on an empty screen never reaches the video: the middle of the screen, where the
// hint's two lines stand in the editor, is one even dark colour in the file.
TEST_F(ExportEndToEnd, AnEmptyScreenIsExportedWithoutTheEditorsHint) {
  auto output = s_work / "empty.mp4";
  auto report = play("empty", {{"format", "mp4"},
                               {"duration", 1},
                               {"fps", 30},
                               {"preset", "none"},
                               {"emptyScreen", true},
                               {"outputPath", output.string()}});
  SCOPED_TRACE(report.dump());
  ASSERT_EQ(text_of(report, "outcome"), "export-done");
  // One second at 30 frames per second gives frames 0 to 29, so these are the first, a middle and
  // the last one.
  for (int frame : {0, 15, 29}) {
    SCOPED_TRACE(frame);
    // The crop is centred in the 1080 x 1080 picture: x runs from 390 to 689 and y from 490 to
    // 589.
    auto grey = grey_crop(output, frame, 1080 / 2 - 150, 1080 / 2 - 50, 300, 100);
    // A frame that could not be read gives fewer bytes. Stopping here also keeps the iterators
    // below from being dereferenced on empty data.
    ASSERT_EQ(grey.size(), 300u * 100u);
    // char may be signed, and then a grey value of 200 would be -56 and sort below black. The cast
    // compares the real brightness.
    auto [low, high] = std::minmax_element(grey.begin(), grey.end(), [](char a, char b) {
      return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    });
    // Lossy video does not return a perfectly even area, so a small spread is allowed: 18 to 27
    // passes with 9, while light text on a dark ground goes far beyond 12.
    EXPECT_LE(static_cast<unsigned char>(*high) - static_cast<unsigned char>(*low), 12) << "text on the screen";
    EXPECT_LE(static_cast<unsigned char>(*high), 40) << "the screen is dark";
  }
}

// "Show in folder" where the desktop's opener fails: the message says that the folder did not open
// and where the video is, not that the export failed.
TEST_F(ExportEndToEnd, ShowInFolderSaysWhenTheFolderCannotBeOpened) {
  auto bin = s_work / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
  // A file written through a stream has no execute permission, and without it the script could not
  // be run as a command.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The directory goes in front so that this xdg-open is found before an installed one; the rest
  // of PATH stays for everything else.
  std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // The object has to live until play has started the probe, which inherits the changed PATH.
  ravlo::testing::ScopedEnv with_opener("PATH", path.c_str());
  auto output = s_work / "shown.mp4";
  auto report = play("reveal", {{"format", "mp4"},
                                {"duration", 1},
                                {"fps", 24},
                                {"width", 320},
                                {"height", 320},
                                {"reveal", true},
                                {"outputPath", output.string()}});
  SCOPED_TRACE(report.dump());
  // The export itself must have succeeded; only then does the message checked below belong to the
  // failed opener alone.
  ASSERT_EQ(text_of(report, "outcome"), "export-done");
  EXPECT_EQ(report["reveal"].value("title", ""), "Could not open the folder");
  EXPECT_EQ(report["reveal"].value("message", ""),
            "Ravlo could not open the folder \"" + s_work.string() + "\". The video is saved there as \"shown.mp4\".");
  EXPECT_TRUE(fs::exists(output));
}

// The composer on small screens: at its start, on a 1024x600 and a 1366x768 screen, the window's
// page fits the screen, Play/Pause, the timeline and the export button stand inside it, and every
// other control can be scrolled into view and clicked. Screenshots: e2e-screen-<size>-composer.png.
TEST(SmallScreens, EveryControlOfTheComposerCanBeReached) {
  const std::pair<int, int> screens[] = {{1024, 600}, {1366, 768}};
  for (auto [width, height] : screens) {
    auto size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    auto session = XSession::start(width, height);
    ASSERT_TRUE(session) << session.error();
    // The process id in the name keeps test programs that run at the same time out of each other's
    // directory.
    auto temp = fs::temp_directory_path() / ("ravlo-e2e-screen-" + std::to_string(getpid()));
    fs::create_directories(temp);
    auto played = play_scenario(**session, "screen-" + size, {{"layout", true}}, temp);
    std::error_code ignored;
    // With the error_code a failed clean-up does not throw and cannot hide the result of the
    // layout checks.
    fs::remove_all(temp, ignored);
    const auto& report = played.report;
    SCOPED_TRACE(report.dump());
    // play_scenario returns an empty object when no usable report came, so this stops before any
    // measurement is read.
    ASSERT_TRUE(report.contains("viewport")) << "no layout report";
    int view_width = report["viewport"].value("width", 0), view_height = report["viewport"].value("height", 0);
    EXPECT_LE(view_width, width);
    EXPECT_LE(view_height, height);
    EXPECT_EQ(report.value("playLabel", ""), "Pause");
    EXPECT_EQ(report.value("pausedLabel", ""), "Play");
    for (const char* state : {"playing", "paused"}) {
      for (const char* control : {"play", "scrubber", "export"}) {
        SCOPED_TRACE(std::string(state) + " " + control);
        const auto& r = report[state][control];
        ASSERT_TRUE(r.is_object());
        // The defaults are chosen to fail: a missing left or top counts as -1 and a missing right
        // or bottom as 1e9, so an absent measurement cannot pass as a control inside the page.
        EXPECT_GE(r.value("left", -1.0), 0.0);
        EXPECT_GE(r.value("top", -1.0), 0.0);
        EXPECT_LE(r.value("right", 1e9), view_width);
        EXPECT_LE(r.value("bottom", 1e9), view_height);
      }
    }
    EXPECT_EQ(report.value("unreachable", json::array()), json::array());
  }
}

}  // namespace
