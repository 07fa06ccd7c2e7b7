// The body-length header decides, before any byte is read, whether a call body is taken.
#include <gtest/gtest.h>

#include <string>

#include "shell/window/backend.hpp"

namespace {

using ravlo::shell::window::declared_body_length;
using ravlo::shell::window::max_call_body;

struct LengthCase {
  std::string header;
  std::optional<std::size_t> length;  // nullopt: refused
  std::string error;
};

TEST(DeclaredBodyLength, TakesLengthsUpToTheLimitAndRefusesTheRest) {
  const std::string limit = std::to_string(max_call_body);
  const LengthCase cases[] = {
      {"", 0, ""},
      {"0", 0, ""},
      {"12", 12, ""},
      // A 3840x2160 RGBA frame as a JSON list of numbers (up to four characters each).
      {std::to_string(3840ull * 2160 * 4 * 4 + 2), 3840ull * 2160 * 4 * 4 + 2, ""},
      {limit, max_call_body, ""},
      {std::to_string(max_call_body + 1), std::nullopt,
       "call refused: its body of " + std::to_string(max_call_body + 1) + " bytes is above the limit of " + limit +
           " bytes"},
      {"99999999999999999999999", std::nullopt,
       "call refused: its body of 99999999999999999999999 bytes is above the limit of " + limit + " bytes"},
      {"-1", std::nullopt, "call refused: invalid body length \"-1\""},
      {"12abc", std::nullopt, "call refused: invalid body length \"12abc\""},
      {" 12", std::nullopt, "call refused: invalid body length \" 12\""},
      // Bytes that are not UTF-8 are replaced, so the text can be written as JSON.
      {"12\xff", std::nullopt, "call refused: invalid body length \"12\uFFFD\""},
      {"99999999999999999999999\xff", std::nullopt,
       "call refused: invalid body length \"99999999999999999999999\uFFFD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto got = declared_body_length(c.header);
    if (c.length) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.length);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(DeclaredBodyLength, LimitIsAtLeastOneGibibyte) {
  EXPECT_GE(max_call_body, std::size_t{1} << 30);
}

}  // namespace
