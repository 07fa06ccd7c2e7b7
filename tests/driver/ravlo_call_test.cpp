// The call driver end to end: lines in, answer lines out, through the real executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/bin_dir.hpp"
#include "support/capture.hpp"

namespace {

namespace fs = std::filesystem;

// Each test joins JSON messages into one input text, feeds it to the ravlo-call executable on
// standard input and compares the answer lines with expected JSON. run_driver is the single way to
// the process: it returns the exit code and the output cut into lines, and parsed turns one line
// into a value, so key order and spacing do not matter. Commands that do not exist exercise the
// reading and error paths without any side effect. Tests that run precise_sleep may not rely on
// answer order, because such an answer comes when the command completes.
struct Run {
  int exit_code = -1;
  std::vector<std::string> lines;
};

using ravlo::testing::bin_dir;

Run run_driver(const std::string& input) {
  auto ran = ravlo::testing::run_with_input(bin_dir() / "ravlo-call", {}, input);
  Run run;
  // A run that yields no exit code is recorded as -1, so it can never pass for the 0 that the
  // tests expect.
  run.exit_code = ran.exit_code.value_or(-1);
  std::istringstream output(ran.out);
  // getline drops the newline and yields no extra empty entry after a final one, so lines.size()
  // is the number of answers. An empty line in the middle would be kept and counted.
  for (std::string line; std::getline(output, line);) run.lines.push_back(line);
  return run;
}

nlohmann::json parsed(const std::string& line) {
  // Text that is not JSON throws here, which gtest reports as a failure of the running test.
  return nlohmann::json::parse(line);
}

TEST(CallDriver, AnswersEveryLineInOrderAndGoesOnAfterBadOnes) {
  struct Case {
    std::string line;
    nlohmann::json expected;  // the whole answer line
  } cases[] = {
      {R"({"id":1,"cmd":"no_such_command","args":{}})", {{"id", 1}, {"err", "Command no_such_command not found"}}},
      {R"({"cmd":"Precise_sleep","id":"a b"})", {{"id", "a b"}, {"err", "Command Precise_sleep not found"}}},
      {R"({"id":{"k":[1,2]},"cmd":" copy_file","args":[1,2]})",
       {{"id", {{"k", {1, 2}}}}, {"err", "Command  copy_file not found"}}},
      {R"({"id":3,"cmd":"x","bytes":"AAEC/w=="})", {{"id", 3}, {"err", "Command x not found"}}},
      {"not json", {{"id", nullptr}, {"err", "invalid message: the message is not a JSON object"}}},
      {R"({"id":4})", {{"id", 4}, {"err", "invalid message: the message has no \"cmd\""}}},
      {R"({"id":5,"cmd":7})", {{"id", 5}, {"err", "invalid message: \"cmd\" is not a string"}}},
      {R"({"id":6,"cmd":"x","bytes":"A*=="})",
       {{"id", 6}, {"err", "invalid message: \"bytes\" is not valid base64: unexpected character"}}},
      {"[1,2]", {{"id", nullptr}, {"err", "invalid message: the message is not a JSON object"}}},
  };
  std::string input;
  // Only the line ends separate the messages, so a case must not contain a raw newline.
  for (const auto& c : cases) input += c.line + "\n";
  input += "\n   \n";  // blank lines are skipped
  auto run = run_driver(input);
  EXPECT_EQ(run.exit_code, 0);
  // The loop indexes both arrays in step, so a wrong count has to stop the test first. The nine
  // cases must give nine answers; the blank lines add none.
  ASSERT_EQ(run.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parsed(run.lines[i]), cases[i].expected) << cases[i].line;
  }
}

// Position decides which id comes back. In the line with id 11 the id is read before the missing
// brace is noticed, so it is kept; in the line with id 13 the missing comma comes before the id,
// so the answer carries null. Only the start of each error is compared, which leaves the parser's
// own wording free.
TEST(CallDriver, SyntaxErrorsKeepTheIdWhenItWasRead) {
  struct Case {
    std::string line;
    nlohmann::json id;
    std::string error_start;
  } cases[] = {
      {R"({"id":9,"cmd":"x","args":[1,]})", 9, "invalid message: invalid JSON arguments: "},
      {R"({"id":"s","cmd":"x","args":{"a":01}})", "s", "invalid message: invalid JSON arguments: "},
      {R"({"id":10,"cmd":"x"} trailing)", 10, "invalid message: unexpected text after the message"},
      {R"({"cmd":"x","args":{"a":1}, "id":11)", 11, "invalid message: "},
      {R"({"cmd":"x","args":{"a":1} "id":13})", nullptr, "invalid message: "},
      {R"({"id":12,"cmd":"x","args":{"frame":[1,2,3,256,tru]}})", 12, "invalid message: invalid JSON arguments: "},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  input += R"({"id":"after","cmd":"x"})";  // the last line needs no newline
  auto run = run_driver(input);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto answer = parsed(run.lines[i]);
    EXPECT_EQ(answer["id"], cases[i].id) << cases[i].line;
    ASSERT_TRUE(answer["err"].is_string()) << run.lines[i];
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with(cases[i].error_start)) << run.lines[i];
  }
  EXPECT_EQ(parsed(run.lines.back()), (nlohmann::json{{"id", "after"}, {"err", "Command x not found"}}));
}

TEST(CallDriver, CarriesLinesLargerThanItsReadBlocks) {
  // Two frame-sized lines back to back, then a small one: the reader must split them exactly.
  std::string frame = R"({"id":1,"cmd":"big","args":{"encoderId":"e","frameData":[)";
  // The numbers 0 to 255 take 914 characters with their commas, so three million values make a
  // line of about 10.7 million characters.
  for (int i = 0; i < 3'000'000; ++i) frame += std::to_string(i % 256) + ",";
  frame += "0]}}";
  std::string bad = frame;
  // The text ends in "0]}}", so size() - 4 is the position of the last 0, which becomes 256. No
  // byte can hold that, yet the expected answer is still that the command was not found.
  bad.replace(bad.size() - 4, 1, "256");
  // find returns the first match, the id at the front of the line, and the six characters replaced
  // are exactly the key, the colon and the digit.
  bad.replace(bad.find("\"id\":1"), 6, "\"id\":2");
  auto run = run_driver(frame + "\n" + bad + "\n" + R"({"id":3,"cmd":"small"})" + "\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(parsed(run.lines[0]), (nlohmann::json{{"id", 1}, {"err", "Command big not found"}}));
  EXPECT_EQ(parsed(run.lines[1]), (nlohmann::json{{"id", 2}, {"err", "Command big not found"}}));
  EXPECT_EQ(parsed(run.lines[2]), (nlohmann::json{{"id", 3}, {"err", "Command small not found"}}));
}

TEST(CallDriver, EmptyInputExitsCleanly) {
  auto run = run_driver("");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.lines.empty());
}

}  // namespace

namespace {

TEST(CallDriver, RealCommandsReadTheirArgumentsAndAnswerThroughTheDriver) {
  std::string frame = "[";
  for (int i = 0; i < 100'000; ++i) frame += std::to_string(i % 256) + ",";
  // The copy is taken while the array is still open. Both texts share the first 100,000 values and
  // differ only in the last one, 256 here and 0 in the good frame.
  std::string bad_frame = frame + "256]";
  frame += "0]";
  struct Case {
    std::string line;
    nlohmann::json expected;
  } cases[] = {
      {R"({"id":1,"cmd":"precise_sleep","args":{"ms":0}})", {{"id", 1}, {"ok", nullptr}}},
      {R"({"id":2,"cmd":"precise_sleep","args":{"ms":-1}})",
       {{"id", 2},
        {"err", "invalid args `ms` for command `precise_sleep`: invalid value: integer `-1`, expected u64"}}},
      {R"({"id":3,"cmd":"precise_sleep","args":{"ms":3e1}})",
       {{"id", 3},
        {"err", "invalid args `ms` for command `precise_sleep`: invalid type: floating point `30.0`, expected u64"}}},
      {R"({"id":4,"cmd":"precise_sleep","bytes":"AQID"})",
       {{"id", 4},
        {"err",
         "invalid args `ms` for command `precise_sleep`: command precise_sleep expected a value for key ms but the "
         "IPC call used a bytes payload"}}},
      {R"({"id":5,"cmd":"send_frame","args":{"encoderId":"nope","frameData":)" + frame + "}}",
       {{"id", 5}, {"err", "Encoder not found: nope"}}},
      {R"({"id":6,"cmd":"send_frame","args":{"encoderId":"nope","frameData":)" + bad_frame + "}}",
       {{"id", 6},
        {"err", "invalid args `frameData` for command `send_frame`: invalid value: integer `256`, expected u8"}}},
      {R"({"id":7,"cmd":"send_frame","args":{"encoderId":"nope","frameData":{"0":1}}})",
       {{"id", 7},
        {"err", "invalid args `frameData` for command `send_frame`: invalid type: map, expected a sequence"}}},
      {R"({"id":8,"cmd":"send_frame","args":{"encoder_id":"x"}})",
       {{"id", 8},
        {"err",
         "invalid args `encoderId` for command `send_frame`: command send_frame missing required key encoderId"}}},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  auto run = run_driver(input);
  EXPECT_EQ(run.exit_code, 0);
  // Task answers may overtake one another; match by id.
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& line : run.lines) {
    auto answer = parsed(line);
    // dump() keeps the quotes of a string id, so the number 1 and the string "1" would be
    // different keys.
    if (answer.contains("id")) by_id[answer["id"].dump()] = answer;
  }
  for (const auto& c : cases) {
    // A missing answer makes operator[] insert null, which differs from the expected object and
    // fails. The message is cut to 120 characters because a frame line runs to hundreds of
    // thousands.
    EXPECT_EQ(by_id[c.expected["id"].dump()], c.expected) << c.line.substr(0, 120);
  }
}

// The slow command is sent first and sleeps 300 ms, and the input ends long before that. Its
// answer must come second and must still come, which shows that the end of input does not drop
// running work.
TEST(CallDriver, TaskAnswersComeWhenTheyCompleteAndTheEndWaitsForThem) {
  auto run = run_driver(R"({"id":"slow","cmd":"precise_sleep","args":{"ms":300}})"
                        "\n"
                        R"({"id":"fast","cmd":"no_such"})"
                        "\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(parsed(run.lines[0])["id"], "fast");
  EXPECT_EQ(parsed(run.lines[1]), (nlohmann::json{{"id", "slow"}, {"ok", nullptr}}));
}

}  // namespace
