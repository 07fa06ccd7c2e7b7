// The pieces of the bridge that need no window: the key, the origin rule and the event statement.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "shell/window/backend.hpp"

namespace {

using namespace ravlo::shell::window;

TEST(InvokeKey, IsLongRandomHexAndDiffersPerCall) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = new_invoke_key();
    ASSERT_TRUE(key) << key.error();
    // 64 lowercase hex digits spell 32 bytes; the next check refuses uppercase digits too.
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    keys.insert(*key);
  }
  // The set drops duplicates, so its size reaches 8 only if no two calls gave the same key.
  EXPECT_EQ(keys.size(), 8u);
}

TEST(BridgeScript, CarriesTheKeyOnceAndNoPlaceholder) {
  auto script = bridge_script_with_key("0123abcd");
  EXPECT_EQ(script.find("@RAVLO_INVOKE_KEY@"), std::string::npos);
  auto first = script.find("\"0123abcd\"");
  ASSERT_NE(first, std::string::npos);
  // `first` is the opening quote and the key starts at `first + 1`, so searching from `first + 2`
  // skips the copy already found and meets only a second one.
  EXPECT_EQ(script.find("0123abcd", first + 2), std::string::npos);
  // Child frames must not get the bridge.
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
}

TEST(OwnContent, OnlyTheContentOriginIsLocal) {
  struct Case {
    const char* url;
    bool own;
  } cases[] = {
      {"ravlo://localhost", true},
      {"ravlo://localhost/", true},
      {"ravlo://localhost/index.html?x=1#y", true},
      {"ravlo://localhost.evil.example/", false},
      {"ravlo://localhostx/", false},
      {"ravlo://other/", false},
      {"http://localhost:1420/", false},
      {"https://ravlo.invalid/ravlo://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_content(c.url), c.own) << c.url;
}

TEST(EventScript, QuotesTheNameAndEndsWithoutAValue) {
  auto script = event_delivery_script("a\"b</script>", R"({"n":1})");
  // The name becomes a quoted string with its inner quote escaped, while the payload goes in as it
  // is, already JSON; `void 0` makes the script evaluate to undefined.
  EXPECT_EQ(script, R"(window.__ravloDeliverEvent("a\"b</script>",{"n":1});void 0)");
}

}  // namespace
