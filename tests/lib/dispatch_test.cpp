/*
 * Checks how dispatch_command recognises a command name, reads its arguments and delivers the
 * answer. Each test sends calls through a CallHarness, which returns the verdict at once and the
 * answer through a future. Argument errors are compared as whole texts, built by the two helpers
 * below, so a change in wording or in reading order shows up. The last two tests separate the
 * commands that answer before dispatch_command returns from those that read their arguments in a
 * task on a worker thread.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <future>
#include <string>
#include <vector>

#include "call_harness.hpp"
#include "lib/commands.hpp"

using ravlo::testing::CallHarness;

namespace {

// The answer body is a JSON string, so the whole message goes through json_string. Quotes inside
// the cause come out escaped: a cause with "10" in it appears as \"10\" in the expected text.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& cause) {
  return "err " + ravlo::testing::json_string("invalid args `" + key + "` for command `" + command + "`: " + cause);
}

// A missing key is reported as an invalid argument whose cause repeats both the command and the
// key.
std::string missing(const std::string& key, const std::string& command) {
  return invalid_args(key, command, "command " + command + " missing required key " + key);
}

// Valid arguments of start_streaming_encode up to and including totalFrames.
const std::string streaming_head = R"("outputPath":"/nowhere/out.mp4","width":2,"height":2,"fps":30,"totalFrames":3)";

}  // namespace

TEST(DispatchCommand, TakesOnlyTheExactNames) {
  CallHarness harness;
  const char* refused[] = {
      "",
      "Precise_sleep",
      "PRECISE_SLEEP",
      " precise_sleep",
      "precise_sleep ",
      "precise_sleep\n",
      "precise-sleep",
      "plugin:fs|copy_file",
      "copy_filex",
      "copy_fil",
      "send_frames",
      "finish_streaming_encodf",  // as long as the two 23-byte names, equal to neither
      "cancel_streaming_encodE",
      "Start_streaming_encode",
  };
  // The arguments would be valid for precise_sleep, so the name alone can cause the refusal. For
  // each untaken call the harness also checks that the answer channel is still unused.
  for (const char* name : refused) {
    auto outcome = harness.call(name, R"({"ms":0})");
    EXPECT_FALSE(outcome.taken) << '"' << name << '"';
  }
  // An embedded NUL makes a different name of the right length plus one.
  auto nul = harness.start_json(std::string("copy_file\0", 10), "{}").wait();
  // The explicit length of 10 keeps the NUL after the nine letters of copy_file. A comparison that
  // stopped at the NUL would take this name by mistake.
  EXPECT_FALSE(nul.taken);

  // Every one of the eight is taken and answered; an empty object fails on its first key.
  struct Case {
    const char* name;
    // The key expected in the error for an empty object. Null means that the call must fail but
    // its text is not compared.
    const char* first_key;
  } taken[] = {
      {"precise_sleep", "ms"},
      {"copy_file", "src"},
      {"cleanup_temp_dir", "dirPath"},
      {"encode_video", nullptr},  // its body reads its own arguments
      {"start_streaming_encode", "outputPath"},
      {"send_frame", "encoderId"},
      {"finish_streaming_encode", "encoderId"},
      {"cancel_streaming_encode", "encoderId"},
  };
  for (const auto& c : taken) {
    auto outcome = harness.call(c.name, "{}");
    EXPECT_TRUE(outcome.taken) << c.name;
    ASSERT_TRUE(outcome.answer) << c.name;
    EXPECT_FALSE(outcome.answer->ok) << c.name;
    if (c.first_key != nullptr) {
      EXPECT_EQ(outcome.text(), missing(c.first_key, c.name));
    }
  }
}

TEST(DispatchCommand, ArgumentErrorsFollowTheReadingOrder) {
  CallHarness harness;
  // Many rows carry several faults, and the expected text names the one that is read first. With
  // width 4294967295, the largest u32, reading goes on and stops at height -2, while 4294967296
  // fails on width itself. A whole number written as 3e1 still counts as floating point. A null
  // format or useHw is accepted, so the error comes from inputWidth. Keys must match exactly: "MS"
  // and "dir_path" count as missing, as does any key when the arguments are not an object.
  struct Case {
    const char* command;
    std::string args;
    std::string expected;
  } cases[] = {
      // precise_sleep's one key
      {"precise_sleep", R"({"ms":-1})",
       invalid_args("ms", "precise_sleep", "invalid value: integer `-1`, expected u64")},
      {"precise_sleep", R"({"ms":1.5})",
       invalid_args("ms", "precise_sleep", "invalid type: floating point `1.5`, expected u64")},
      {"precise_sleep", R"({"ms":"10"})",
       invalid_args("ms", "precise_sleep", "invalid type: string \"10\", expected u64")},
      {"precise_sleep", R"({"MS":5,"m_s":5})", missing("ms", "precise_sleep")},
      {"precise_sleep", R"([5])", missing("ms", "precise_sleep")},
      {"precise_sleep", R"("ms")", missing("ms", "precise_sleep")},
      // copy_file reads src before dest; both required
      {"copy_file", R"({"dest":"/x"})", missing("src", "copy_file")},
      {"copy_file", R"({"src":"/x"})", missing("dest", "copy_file")},
      {"copy_file", R"({"src":null,"dest":5})",
       invalid_args("src", "copy_file", "invalid type: null, expected a string")},
      {"copy_file", R"({"src":"/x","dest":["/y"]})",
       invalid_args("dest", "copy_file", "invalid type: sequence, expected a string")},
      {"cleanup_temp_dir", R"({"dir_path":"/tmp/x","DirPath":"/tmp/x"})", missing("dirPath", "cleanup_temp_dir")},
      {"cleanup_temp_dir", R"({"dirPath":{}})",
       invalid_args("dirPath", "cleanup_temp_dir", "invalid type: map, expected a string")},
      // start_streaming_encode: width is read before totalFrames, format before useHw before audioTracks
      {"start_streaming_encode", R"({"outputPath":"/o.mp4","height":2,"fps":30})",
       missing("width", "start_streaming_encode")},
      {"start_streaming_encode", R"({"outputPath":"/o.mp4","width":2,"height":2,"fps":30})",
       missing("totalFrames", "start_streaming_encode")},
      {"start_streaming_encode", R"({"outputPath":"/o.mp4","width":4294967296,"height":2,"fps":30,"totalFrames":1})",
       invalid_args("width", "start_streaming_encode", "invalid value: integer `4294967296`, expected u32")},
      {"start_streaming_encode", R"({"outputPath":"/o.mp4","width":4294967295,"height":-2,"fps":30,"totalFrames":1})",
       invalid_args("height", "start_streaming_encode", "invalid value: integer `-2`, expected u32")},
      {"start_streaming_encode", R"({"outputPath":"/o.mp4","width":2,"height":2,"fps":3e1,"totalFrames":1})",
       invalid_args("fps", "start_streaming_encode", "invalid type: floating point `30.0`, expected u32")},
      {"start_streaming_encode", "{" + streaming_head + R"(,"format":5,"useHw":"yes","audioTracks":5})",
       invalid_args("format", "start_streaming_encode", "invalid type: integer `5`, expected a string")},
      {"start_streaming_encode", "{" + streaming_head + R"(,"format":"mp4","useHw":"yes","audioTracks":5})",
       invalid_args("useHw", "start_streaming_encode", "invalid type: string \"yes\", expected a boolean")},
      {"start_streaming_encode", "{" + streaming_head + R"(,"format":null,"useHw":null,"inputWidth":-1})",
       invalid_args("inputWidth", "start_streaming_encode", "invalid value: integer `-1`, expected u32")},
      {"start_streaming_encode", "{" + streaming_head + R"(,"inputWidth":7,"inputHeight":true})",
       invalid_args("inputHeight", "start_streaming_encode", "invalid type: boolean `true`, expected u32")},
      {"start_streaming_encode", R"({"output_path":"/o.mp4","Width":2})",
       missing("outputPath", "start_streaming_encode")},
      // send_frame: encoderId, then the byte list; the first bad element decides
      {"send_frame", R"({"frameData":[1,2]})", missing("encoderId", "send_frame")},
      {"send_frame", R"({"encoderId":"encoder_1"})", missing("frameData", "send_frame")},
      {"send_frame", R"({"encoderId":"encoder_1","frameData":[0,255,256,-1]})",
       invalid_args("frameData", "send_frame", "invalid value: integer `256`, expected u8")},
      {"send_frame", R"({"encoderId":"encoder_1","frameData":[0,1.0,-1]})",
       invalid_args("frameData", "send_frame", "invalid type: floating point `1.0`, expected u8")},
      {"send_frame", R"({"encoderId":"encoder_1","frameData":[-1,"x"]})",
       invalid_args("frameData", "send_frame", "invalid value: integer `-1`, expected u8")},
      {"send_frame", R"({"encoderId":"encoder_1","frameData":{"0":1,"1":2}})",
       invalid_args("frameData", "send_frame", "invalid type: map, expected a sequence")},
      {"send_frame", R"({"encoderId":"encoder_1","frameData":"AQI="})",
       invalid_args("frameData", "send_frame", "invalid type: string \"AQI=\", expected a sequence")},
      {"send_frame", R"({"encoderId":7,"frameData":{"0":1}})",
       invalid_args("encoderId", "send_frame", "invalid type: integer `7`, expected a string")},
      {"finish_streaming_encode", R"({"encoderid":"encoder_1"})", missing("encoderId", "finish_streaming_encode")},
      {"cancel_streaming_encode", R"({"encoderId":null})",
       invalid_args("encoderId", "cancel_streaming_encode", "invalid type: null, expected a string")},
  };
  for (const auto& c : cases) {
    // Each case fails while its arguments are read, so the paths and encoder identifiers in them
    // need not exist.
    auto outcome = harness.call(c.command, c.args);
    EXPECT_TRUE(outcome.taken) << c.command << " " << c.args;
    EXPECT_EQ(outcome.text(), c.expected) << c.command << " " << c.args;
  }
}

// A bytes payload has no keys, so a command fails on the first one it asks for. encode_video is
// left out because it reads its own arguments and does not share this message.
TEST(DispatchCommand, BytesPayloadFailsOnTheFirstKey) {
  CallHarness harness;
  struct Case {
    const char* command;
    const char* key;
  } cases[] = {
      {"precise_sleep", "ms"},
      {"copy_file", "src"},
      {"cleanup_temp_dir", "dirPath"},
      {"start_streaming_encode", "outputPath"},
      {"send_frame", "encoderId"},
      {"finish_streaming_encode", "encoderId"},
      {"cancel_streaming_encode", "encoderId"},
  };
  for (const auto& c : cases) {
    auto outcome = harness.call_bytes(c.command, {1, 2, 3});
    EXPECT_TRUE(outcome.taken);
    EXPECT_EQ(outcome.text(), invalid_args(c.key, c.command,
                                           std::string("command ") + c.command + " expected a value for key " + c.key +
                                               " but the IPC call used a bytes payload"))
        << c.command;
  }
}

TEST(DispatchCommand, OnTheSpotCommandsAnswerBeforeReturning) {
  CallHarness harness;
  // Arguments that read cleanly reach the body, whose answer for an unknown encoder is its own
  // (never an argument error) and is there as soon as dispatch_command returns.
  const char* cases[][2] = {
      {"send_frame", R"({"encoderId":"encoder_0","frameData":[1,2,3,4]})"},
      {"send_frame", R"({"encoderId":"encoder_0","frameData":[]})"},
      {"finish_streaming_encode", R"({"encoderId":"encoder_0","extra":[1]})"},
      {"cancel_streaming_encode", R"({"encoderId":"encoder_0"})"},
  };
  // Uses start_json instead of call, which would wait up to 60 seconds and so hide an answer that
  // came late. The empty frame and the unused "extra" key also show that neither is an argument
  // error.
  for (const auto& [command, args] : cases) {
    auto pending = harness.start_json(command, args);
    ASSERT_TRUE(pending.taken) << command;
    // A wait of zero seconds only polls. The test must stop here if nothing is ready, because
    // get() would block.
    ASSERT_EQ(pending.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << command;
    auto answer = pending.answer.get();
    EXPECT_EQ(answer.body.find("invalid args"), std::string::npos) << command << ": " << answer.body;
  }
}

TEST(DispatchCommand, TaskCommandsReadNothingBeforeReturning) {
  // The only worker is held: whatever a task command answers can only come from the task itself.
  CallHarness harness(1);
  // Declared after the harness and so destroyed before it. If the test is left early, the
  // destroyed promise still makes the future ready, which frees the worker before the harness
  // shuts the run time down.
  std::promise<void> release;
  // Posted before any command, so that this handler occupies the single thread and the tasks queue
  // up behind it.
  asio::post(harness.app()->io(), [gate = release.get_future().share()] { gate.wait(); });
  struct Case {
    const char* command;
    const char* args;
    std::string expected;
  } cases[] = {
      {"precise_sleep", R"({"ms":"bad"})",
       invalid_args("ms", "precise_sleep", "invalid type: string \"bad\", expected u64")},
      {"copy_file", R"({"src":1})", invalid_args("src", "copy_file", "invalid type: integer `1`, expected a string")},
      {"cleanup_temp_dir", "[]", missing("dirPath", "cleanup_temp_dir")},
  };
  std::vector<ravlo::testing::PendingCall> pending;
  for (const auto& c : cases) {
    pending.push_back(harness.start_json(c.command, c.args));
    EXPECT_TRUE(pending.back().taken) << c.command;
    // Each call has faulty arguments, so a command that read them during dispatch could already
    // have answered. A timeout shows that the error has not been produced yet.
    EXPECT_EQ(pending.back().answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.command;
  }
  // Has to come before the waits below: with the worker still held, each wait would run into its
  // 60-second limit and give no answer.
  release.set_value();
  for (std::size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(pending[i].wait().text(), cases[i].expected);
}
