// Large bodies in the real window, on both roads: through the page-process extension's socket, and
// through fetch alone when the extension is missing (the probe run from a folder without it).
// Either way they come back whole, calls keep the page's order, and the finish right after the
// last frame finds every frame in the file; page scripts and other frames never see the function.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/window/export_report.hpp"
#include "shell/window/x_session.hpp"
#include "shell/window/x_suite.hpp"
#include "support/bin_dir.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using ravlo::testing::bin_dir;
using ravlo::testing::Child;
using ravlo::testing::StderrDrain;
using ravlo::testing::XSession;
using ravlo::testing::XSessionSuite;
namespace fs = std::filesystem;

class FrameRoad : public XSessionSuite<> {
 protected:
  void SetUp() override {
    XSessionSuite::SetUp();
    m_temp = fs::temp_directory_path() / ("ravlo-road-" + std::to_string(getpid()));
    fs::remove_all(m_temp);
    fs::create_directories(m_temp);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_temp, ignored);
  }

  /// Plays the road driver with `program`; gives the page's report and the shell's stderr.
  std::pair<nlohmann::json, std::string> play(const fs::path& program) {
    ravlo::testing::ScopedEnv driver("RAVLO_PROBE_DRIVER", "road");
    ravlo::testing::ScopedEnv tmpdir("TMPDIR", m_temp.c_str());
    ravlo::testing::ScopedEnv timing("RAVLO_IPC_TIMING", "1");
    auto child = Child::start(program, ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
    if (!child) {
      ADD_FAILURE() << child.error();
      return {};
    }
    StderrDrain err(*child);
    auto line = child->line_starting("PROBE-REPORT ", 180s);
    if (auto window = s_session->find_window("Ravlo")) s_session->close(*window);
    EXPECT_EQ(child->wait_exit(20s), std::optional<int>(0));
    if (!line) {
      ADD_FAILURE() << "the page sent no report";
      return {nlohmann::json(), err.text()};
    }
    return {nlohmann::json::parse(line->substr(13)), err.text()};
  }

  void check(const nlohmann::json& report) {
    ASSERT_TRUE(report.is_object());
    ASSERT_FALSE(report.contains("error")) << report.dump(1);
    EXPECT_EQ(report.at("whole"), nlohmann::json({true, true, true, true}));
    EXPECT_EQ(report.at("chunksWhole"), true);
    ravlo::testing::expect_frames_in_order(report.at("export"));
    // Neither page scripts nor child frames find the function; child frames have no bridge either.
    EXPECT_EQ(report.at("visible"), nlohmann::json::array());
    EXPECT_EQ(report.at("visibleAfter"), nlohmann::json::array());
    // A reloaded page has the road again, and still only through its bridge.
    EXPECT_EQ(report.at("afterReload"), nlohmann::json({{"visible", nlohmann::json::array()}, {"whole", true}}));
    for (const char* frame : {"data", "sandboxed"}) {
      EXPECT_EQ(report.at("frames").at(frame), nlohmann::json({{"own", 0}, {"bridge", "undefined"}, {"parentRoad", 0}}))
          << frame;
    }
  }

  fs::path m_temp;
};

TEST_F(FrameRoad, LargeBodiesTakeTheExtensionsSocket) {
  auto [report, err] = play(bin_dir() / "ravlo-window-probe");
  check(report);
  // Every body above one part came over the socket, none as fetch parts, the reloaded page's too.
  EXPECT_NE(err.find("ravlo-ipc-timing: channel "), std::string::npos) << err;
  EXPECT_NE(err.find("ravlo-ipc-timing: channel bytes=6000001 "), std::string::npos) << err;
  EXPECT_EQ(err.find("ravlo-ipc-timing: part "), std::string::npos) << err;
}

TEST_F(FrameRoad, WithoutTheExtensionBodiesTakeFetch) {
  // The probe alone in a folder, with the ffmpeg it finds beside itself.
  auto folder = m_temp / "bin";
  fs::create_directories(folder);
  fs::copy_file(bin_dir() / "ravlo-window-probe", folder / "ravlo-window-probe");
  fs::create_symlink(fs::canonical(bin_dir() / "ffmpeg"), folder / "ffmpeg");
  auto [report, err] = play(folder / "ravlo-window-probe");
  check(report);
  EXPECT_NE(err.find("ravlo-ipc-timing: part "), std::string::npos) << err;
  EXPECT_EQ(err.find("ravlo-ipc-timing: channel "), std::string::npos) << err;
}

}  // namespace
