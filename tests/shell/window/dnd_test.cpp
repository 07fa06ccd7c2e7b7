// Files dragged from another program onto the real window under Xvfb with openbox: a GTK drag
// source offers each file as file managers do (a text/uri-list of file:// URIs), XTest presses,
// moves and releases the pointer as a hand would, and the screen shows whether the file went onto
// the device's screen. A screenshot after each drop is kept in build/artifacts/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/process.hpp"
#include "shell/window/drop.hpp"
#include "support/bin_dir.hpp"
#include "support/scoped_env.hpp"
#include "shell/window/x_session.hpp"

// Last: their macros (None, Bool...) would break the headers above.
#include <X11/Xutil.h>

#include "shell/window/x_input.hpp"

namespace {

using namespace std::chrono_literals;
using ravlo::testing::bin_dir;
using ravlo::testing::Child;
using ravlo::testing::drag_pointer;
using ravlo::testing::ScopedEnv;
using ravlo::testing::XSession;
namespace fs = std::filesystem;

struct Colour {
  int r, g, b;
};

/// Pixels on the whole screen within `tolerance` of `colour` on every channel.
long pixels_near(Display* display, Colour colour, int tolerance) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  long count = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      int r = static_cast<int>((pixel & image->red_mask) >> 16);
      int g = static_cast<int>((pixel & image->green_mask) >> 8);
      int b = static_cast<int>(pixel & image->blue_mask);
      if (std::abs(r - colour.r) <= tolerance && std::abs(g - colour.g) <= tolerance &&
          std::abs(b - colour.b) <= tolerance)
        ++count;
    }
  }
  XDestroyImage(image);
  return count;
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto process = ravlo::os::spawn_process(bin_dir() / "ffmpeg", all,
                                          {ravlo::os::Stdio::Null, ravlo::os::Stdio::Null, ravlo::os::Stdio::Inherit});
  if (!process) return false;
  auto status = process->wait();
  return status && status->success();
}

TEST(DroppedUriLists, OnlyFilesOnThisMachineBecomePaths) {
  const char* uris[] = {"file:///tmp/a%20b%C3%A9.png", "file://localhost/srv/clip.mp4",
                        "file://other-host/srv/x.png", "https://example.com/pic.png",
                        "trash:///gone.png",           "file:relative.png",
                        "file:///tmp/latin1-%E9.png",  nullptr};
  EXPECT_EQ(ravlo::shell::window::local_paths_of(uris),
            (std::vector<std::string>{"/tmp/a b\u00e9.png", "/srv/clip.mp4"}));
  EXPECT_TRUE(ravlo::shell::window::local_paths_of(nullptr).empty());
}

class DropFromAnotherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("ravlo-dnd-" + std::to_string(getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  fs::path m_dir;
};

// Names with a space and a non-ASCII letter arrive percent-encoded in the URI list.
TEST_F(DropFromAnotherProgram, AnImageThenAVideoGoOntoTheDevicesScreen) {
  const Colour magenta{255, 0, 255}, cyan{0, 255, 255};
  fs::path image = m_dir / "screen shot \u00e9.png";
  fs::path video = m_dir / "clip \u00e9.mp4";
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "color=c=0xff00ff:s=300x600", "-frames:v", "1", image.string()}));
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "color=c=0x00ffff:s=320x640:r=30:d=2", "-pix_fmt", "yuv420p", "-c:v",
                          "libx264", video.string()}));

  auto session = XSession::start();
  ASSERT_TRUE(session) << session.error();
  Display* display = XOpenDisplay((*session)->display_name().c_str());
  ASSERT_NE(display, nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));

  auto app = Child::start(bin_dir() / "ravlo", ravlo::os::Stdio::Null, ravlo::os::Stdio::Inherit);
  ASSERT_TRUE(app) << app.error();
  std::optional<unsigned long> window;
  ASSERT_TRUE((*session)->wait_until([&] { return (window = (*session)->find_window("Ravlo")).has_value(); }, 30s));
  // The composer is up once its export button (the accent colour) is painted.
  ASSERT_TRUE((*session)->wait_until(
      [&] {
        return pixels_near(display, {204, 255, 0}, 8) > 3000;
      },
      30s))
      << "the composer was never painted";
  std::this_thread::sleep_for(1s);
  auto facts = (*session)->facts(*window);
  const int target_x = facts.client.x + facts.client.width / 2;
  const int target_y = facts.client.y + facts.client.height / 2;

  struct Drop {
    fs::path file;
    Colour shown;
    int tolerance;  // a decoded video's colours are a little off
    const char* artifact;
  } drops[] = {
      {image, magenta, 12, "dropped-image.png"},
      {video, cyan, 40, "dropped-video.png"},
  };
  for (const auto& drop : drops) {
    SCOPED_TRACE(drop.file.filename().string());
    EXPECT_LT(pixels_near(display, drop.shown, drop.tolerance), 1000) << "on the screen before the drop";
    std::optional<Child> source;
    {
      ScopedEnv file("RAVLO_DRAG_FILE", drop.file.string());
      auto started = Child::start(bin_dir() / "ravlo-drag-source", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Inherit);
      ASSERT_TRUE(started) << started.error();
      source.emplace(std::move(*started));
    }
    auto ready = source->line_starting("DRAG-SOURCE-READY ", 20s);
    ASSERT_TRUE(ready.has_value()) << "the drag source did not come up";
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(ready->c_str(), "DRAG-SOURCE-READY %d %d %d %d", &x, &y, &width, &height), 4);

    drag_pointer(display, x + width / 2, y + height / 2, target_x, target_y);
    EXPECT_TRUE(source->line_starting("DRAG-END", 10s).has_value()) << "the drag did not end";
    // Shown in full colour: no overlay left dimming it.
    bool shown = (*session)->wait_until([&] { return pixels_near(display, drop.shown, drop.tolerance) > 20000; }, 20s);
    (void)(*session)->screenshot(bin_dir().parent_path() / "artifacts" / drop.artifact);
    EXPECT_TRUE(shown) << "the dropped file is not on the device's screen; pixels of its colour: "
                       << pixels_near(display, drop.shown, drop.tolerance);
    source->stop();
  }
  // The video took the image's place.
  EXPECT_LT(pixels_near(display, magenta, 12), 1000);
  XCloseDisplay(display);
}

}  // namespace
