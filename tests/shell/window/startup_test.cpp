// Start-up failures end the real start-up code with status 101 and their own messages. No display
// is used: each path must stop before a window could open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/bin_dir.hpp"
#include "shell/window/x_session.hpp"

namespace {

using ravlo::testing::bin_dir;

using namespace std::chrono_literals;

// Trailing newlines are skipped first, so "a\nbc\n" gives end 3, start 1 and the result "bc". Text
// that is empty or only newlines gives an empty string.
std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

struct FailureCase {
  const char* name;
  const char* program;
  const char* fail;  // RAVLO_PROBE_FAIL, or null
  const char* last_line_starts;
  // Looked for anywhere in stderr, so the cause may stand on an earlier line than the closing
  // message.
  const char* stderr_contains;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, ExitsWith101AndSaysWhy) {
  const auto& c = GetParam();
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  if (c.fail != nullptr) {
    setenv("RAVLO_PROBE_FAIL", c.fail, 1);
  } else {
    // Clears a value inherited from the caller's environment, so a null case runs with no forced
    // failure.
    unsetenv("RAVLO_PROBE_FAIL");
  }
  auto child = ravlo::testing::Child::start(bin_dir() / c.program, ravlo::os::Stdio::Null, ravlo::os::Stdio::Pipe);
  ASSERT_TRUE(child) << child.error();
  // Read before waiting: a child blocked on a full stderr pipe would never exit.
  auto err = child->read_all_stderr();
  auto code = child->wait_exit(30s);
  unsetenv("RAVLO_PROBE_FAIL");
  // Must be an ASSERT, since the next line dereferences the code.
  ASSERT_TRUE(code.has_value()) << "did not exit normally; stderr:\n" << err;
  EXPECT_EQ(*code, 101) << err;
  EXPECT_TRUE(last_line(err).starts_with(c.last_line_starts)) << err;
  EXPECT_NE(err.find(c.stderr_contains), std::string::npos) << err;
}

// In the thread case the probe's replacement for thread creation returns EAGAIN, which is error 11
// on Linux. The names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, StartupFailure,
    ::testing::Values(FailureCase{"thread", "ravlo-window-probe", "thread", "unable to create thread with 8MiB stack: ",
                                  "Resource temporarily unavailable (os error 11)"},
                      FailureCase{"context", "ravlo-window-probe", "context",
                                  "ravlo: the generated application context failed during its creation",
                                  "probe: the context build failed"},
                      // The product binary itself, with nowhere to open its window.
                      FailureCase{"run_app", "ravlo", nullptr,
                                  "ravlo: running the application failed: ", "cannot open the display"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
