/*
 * Pins two ways of turning values into text: naming a JSON value that was found in the wrong
 * place, and writing a command's reply as JSON. The two differ for numbers, since errors spell
 * floating point out in full with a decimal point and replies use the short form. The last test
 * follows replies through the answer channel and checks that a call is answered only once.
 */
#include "shell/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/call.hpp"

using namespace ravlo;

// Digits are the shortest that give the same double back, padded with zeros in place of an
// exponent. 1.7976931348623157e308 is 17 digits and 292 zeros, 309 digits in all. The 30-digit
// integer does not fit 64 bits, so it becomes a double and keeps 17 digits.
TEST(JsonText, FloatingPointInErrorsIsShortestWithoutExponent) {
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {"1.5", "floating point `1.5`"},
      {"30.0", "floating point `30.0`"},
      {"3e1", "floating point `30.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
      {"5e-324", "floating point `0." + std::string(323, '0') + "5`"},
      {"1.7976931348623157e308", "floating point `17976931348623157" + std::string(292, '0') + ".0`"},
      {"123456789012345678901234567890", "floating point `123456789012345680000000000000.0`"},
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text::describe_unexpected(nlohmann::json::parse(c.json)), c.expected) << c.json;
  }
}

// Digits are the shortest for a 32-bit float: 0.1f must give 0.1, not the longer digits it has
// once widened to double. JSON has no infinity or NaN, so these become null.
TEST(Answers, ReplyValuesAsJsonText) {
  struct Case {
    shell::ReplyValue value;
    std::string expected;
  } cases[] = {
      {std::monostate{}, "null"},
      {std::string("enc-1"), "\"enc-1\""},
      {std::string("a\"b\\c\n\xC3\xA9"), "\"a\\\"b\\\\c\\n\xC3\xA9\""},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {1.0f, "1"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1e20f, "1e+20"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {nlohmann::json{{"b", 1}, {"a", {true, nullptr}}}, R"({"a":[true,null],"b":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::reply_json(c.value), c.expected) << c.expected;
}

TEST(Answers, EachCallIsAnsweredOnceWithValueOrErrorText) {
  std::vector<shell::Answer> answers;
  auto make_call = [&] {
    shell::CommandCall call;
    // The callback holds a reference to answers, so the vector must outlive the calls made here.
    call.answer = shell::AnswerChannel([&](shell::Answer answer) { answers.push_back(std::move(answer)); });
    return call;
  };
  auto call = make_call();
  shell::respond_to_call(call, shell::ReplyValue(0.25f));
  shell::respond_to_call(call, make_error(std::string("ignored")));
  auto failing = make_call();
  shell::respond_to_call(failing, make_error(std::string("Encoder not found: \"x\"")));
  // Three responses were sent to two calls, so a size of 2 shows that the second response to the
  // first call was dropped.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].body, "0.25");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].body, R"("Encoder not found: \"x\"")");
  EXPECT_TRUE(call.answer.answered());
  EXPECT_EQ(shell::command_not_found("Copy_file"), "Command Copy_file not found");
}
