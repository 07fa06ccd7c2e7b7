// Bad calls forged by the page in the real window under Xvfb: broken envelopes, missing or wrong
// keys, lying body lengths, a full-size frame, and calls from frames that are not the app's own.
// After each the shell must still answer a normal call, and its log must never hold the key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/bin_dir.hpp"
#include "shell/window/x_session.hpp"

namespace {

using ravlo::testing::bin_dir;

using namespace std::chrono_literals;
using nlohmann::json;
using ravlo::testing::Child;
using ravlo::testing::StderrDrain;
using ravlo::testing::XSession;

TEST(BadInputFromThePage, EveryForgedCallIsAnsweredClearlyAndTheShellStaysHealthy) {
  auto session = XSession::start();
  ASSERT_TRUE(session) << session.error();
  auto temp = std::filesystem::temp_directory_path() / ("ravlo-bad-input-" + std::to_string(getpid()));
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  setenv("RAVLO_PROBE_DRIVER", "bad-input", 1);
  std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", temp.c_str(), 1);
  auto child = Child::start(bin_dir() / "ravlo-window-probe", ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe);
  unsetenv("RAVLO_PROBE_DRIVER");
  if (old_tmpdir.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old_tmpdir.c_str(), 1);
  ASSERT_TRUE(child) << child.error();
  struct RemoveTemp {
    std::filesystem::path temp;
    ~RemoveTemp() {
      std::error_code ignored;
      std::filesystem::remove_all(temp, ignored);
    }
  } remove_temp{temp};
  StderrDrain err_drain(*child);

  auto line = child->line_starting("PROBE-REPORT ", 120s);
  ASSERT_TRUE(line.has_value()) << "the page sent no report";
  auto report = json::parse(line->substr(13));
  ASSERT_FALSE(report.contains("error")) << report.dump(1);
  ASSERT_EQ(report.value("learntKey", false), true);

  // status 0: the call was dropped, so the request failed without an answer. `text` is the whole
  // answer of a call that worked, and a part of the error's JSON string otherwise.
  struct Case {
    const char* name;
    int status;
    std::string text;
  };
  const std::string refused_length =
      "call refused: its body of 1073741825 bytes is above the limit of 1073741824 bytes";
  const std::string no_command = "calls are POST requests naming a command";
  const std::string padded = json(std::string(200, 'p')).dump();
  const Case cases[] = {
      {"notJson", 400, "invalid JSON arguments: "},
      {"truncatedJson", 400, "invalid JSON arguments: "},
      {"emptyBody", 400, "invalid JSON arguments: "},
      // Arguments that are not an object have none of the keys.
      {"array", 400, "invalid args `value` for command `probe_echo`: command probe_echo missing required key value"},
      {"number", 400, "invalid args `value` for command `probe_echo`: command probe_echo missing required key value"},
      {"wrongType", 400, "invalid args `ms` for command `precise_sleep`: invalid type: string \"soon\""},
      {"wrongTypeFrame", 400, "invalid args `encoderId` for command `send_frame`: invalid type: integer `7`"},
      {"bytesForJsonCommand", 400, "the IPC call used a bytes payload"},
      {"unknownCommand", 400, "Command no_such_command not found"},
      {"emptyPath", 400, no_command},
      {"getMethod", 400, no_command},
      {"encodedNul", 400, no_command},
      {"encodedDotDot", 400, "Command ../probe_echo not found"},
      {"encodedPlugin", 400, "Command plugin:os|hostname not allowed"},
      {"encodedControl", 400,
       "Command probe\n\x1b"
       "echo not found"},
      {"invalidUtf8", 400, "Command probe\uFFFD\uFFFDecho not found"},
      {"longName", 400, std::string(8000, 'n') + " not found"},

      {"noKey", 0, ""},
      {"wrongKey", 0, ""},
      {"sameLengthKey", 0, ""},
      {"keyInOtherHeader", 0, ""},
      {"keyInQuery", 0, ""},
      {"keyAsCommand", 0, ""},
      {"keyTwice", 0, ""},

      // The declared length sizes the buffer; the body read decides what the call gets.
      {"lengthSmaller", 200, padded},
      {"lengthLarger", 200, padded},
      {"lengthNonNumeric", 400, "call refused: invalid body length \"12abc\""},
      {"lengthNegative", 400, "call refused: invalid body length \"-1\""},
      {"lengthOverflow", 400, "above the limit of 1073741824 bytes"},
      // A page's U+00FF reaches the shell as UTF-8 (WebKit's header values always are); the byte
      // 0xFF itself can come only through the path, which "invalidUtf8" sends.
      {"lengthNotDigits", 400, "call refused: invalid body length \"12\u00FF\""},
      {"lengthOverflowNotDigits", 400, "call refused: invalid body length \"99999999999999999999999\u00FF\""},
      {"orderNotWord", 400, "call refused: invalid call order \"p\u00FF/1\""},
      {"lengthAtLimit", 200, "null"},
      {"lengthAboveLimit", 400, refused_length},
      {"partAboveLimit", 400, refused_length},
      {"partOutsideBody", 400, "a part of the call's body has no valid place"},
      {"partPastItsLength", 400, "a part of the call's body runs past its declared length"},
      {"uploadNeverSent", 400, "the call's body did not arrive whole"},
      {"uploadIncomplete", 400, "the call's body did not arrive whole"},
      {"partsOverlap", 400, "the call's body did not arrive whole"},
      {"uploadDropped", 400, "the call's body did not arrive whole"},
  };
  const json& got = report.at("cases");
  EXPECT_EQ(got.size(), std::size(cases)) << "every case the page ran has its expectation here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(got.contains(c.name));
    const json& answer = got.at(c.name).at("answer");
    EXPECT_FALSE(answer.contains("hung"));
    EXPECT_EQ(got.at(c.name).value("alive", false), true) << "a normal call fails after it";
    if (c.status == 0) {
      EXPECT_TRUE(answer.contains("failed")) << answer;
      continue;
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.value("status", 0), 200) << answer;
      EXPECT_EQ(answer.value("text", ""), c.text);
      continue;
    }
    // Every case is checked, so one run shows all that went wrong.
    auto text = json::parse(answer.value("text", ""), nullptr, false);
    if (answer.value("status", 0) != c.status || !text.is_string()) {
      ADD_FAILURE() << "expected status " << c.status << " with a JSON text, got " << answer;
      continue;
    }
    EXPECT_NE(text.get<std::string>().find(c.text), std::string::npos) << answer;
  }

  // Refused before its body was read: the claim of a body above the limit cost no memory.
  const json& cost = report.at("aboveLimitCost");
  EXPECT_LT(cost.at("peakKb").get<long long>() - cost.at("rssBeforeKb").get<long long>(), 32 * 1024) << cost;
  // Calls that claimed the limit for a few bytes, while they are still running, hold no more.
  const json& held = report.at("heldByClaims");
  EXPECT_LT(held.at("rssKb").get<long long>() - held.at("rssBeforeKb").get<long long>(), 64 * 1024) << held;

  // Frames holding a page that is not ours: no bridge, and their calls are refused even with the key.
  const json& frames = report.at("frames");
  for (const char* name : {"data", "sandboxed"}) {
    SCOPED_TRACE(name);
    const json& frame = frames.at(name);
    EXPECT_EQ(frame.value("origin", ""), "null");
    EXPECT_EQ(frame.value("bridge", ""), "undefined");
    EXPECT_EQ(frame.value("parentBridge", ""), "blocked");
    EXPECT_TRUE(frame.at("keyless").contains("failed")) << frame.at("keyless");
    const json& leaked = frame.at("leakedKey");
    EXPECT_EQ(leaked.value("status", 0), 400) << leaked;
    EXPECT_NE(leaked.value("text", "").find("not allowed"), std::string::npos) << leaked;
  }
  EXPECT_EQ(frames.value("alive", false), true);

  // One 3840x2160 frame sent as JSON numbers goes through a started encode.
  const json& frame = report.at("bigFrame");
  ASSERT_TRUE(frame.at("start").contains("ok")) << frame.at("start");
  EXPECT_GT(frame.value("jsonBytes", 0LL), 3840LL * 2160 * 4 * 2);
  EXPECT_EQ(frame.at("send"), json({{"ok", 1.0}}));
  EXPECT_EQ(frame.at("finish"), json({{"ok", nullptr}}));
  std::error_code size_error;
  EXPECT_GT(std::filesystem::file_size(frame.value("output", ""), size_error), 0u) << size_error.message();
  EXPECT_EQ(frame.value("alive", false), true);

  std::optional<unsigned long> window;
  ASSERT_TRUE((*session)->wait_until([&] { return (window = (*session)->find_window("Ravlo")).has_value(); }, 30s));
  (*session)->close(*window);
  EXPECT_EQ(child->wait_exit(20s), std::optional<int>(0));
  const std::string& err = err_drain.text();
  // Each keyless call is logged once by name (six from the page, one from each foreign frame),
  // and the key itself (64 hex digits) never reaches the log.
  const std::string dropped = "ravlo: dropped a call to probe_echo without a valid invocation key\n";
  std::size_t logged = 0;
  for (auto at = err.find(dropped); at != std::string::npos; at = err.find(dropped, at + 1)) ++logged;
  EXPECT_EQ(logged, 8u) << err;
  EXPECT_FALSE(std::regex_search(err, std::regex("[0-9a-f]{64}"))) << err;
}

}  // namespace
