#include "shell/args.hpp"

#include <gtest/gtest.h>

#include "shell/call_args_impl.hpp"

using namespace ravlo::shell;

namespace {
CommandCall call_with(std::string json) {
  CommandCall call;
  call.args = std::move(*CallArgs::parse(std::move(json)));
  return call;
}
}  // namespace

TEST(ReadArgs, CausesNameTheValueFound) {
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({"ms":-1})", "invalid args `ms` for command `precise_sleep`: invalid value: integer `-1`, expected u64"},
      {R"({"ms":1.5})",
       "invalid args `ms` for command `precise_sleep`: invalid type: floating point `1.5`, expected u64"},
      {R"({"ms":3e1})",
       "invalid args `ms` for command `precise_sleep`: invalid type: floating point `30.0`, expected u64"},
      {R"({"ms":"10"})", "invalid args `ms` for command `precise_sleep`: invalid type: string \"10\", expected u64"},
      {R"({"ms":null})", "invalid args `ms` for command `precise_sleep`: invalid type: null, expected u64"},
      {R"([1])", "invalid args `ms` for command `precise_sleep`: command precise_sleep missing required key ms"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.args);
    auto result = read_u64_arg(call, "precise_sleep", "ms");
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error(), c.expected) << c.args;
  }
}
