// The argument reader against the public JSON parsing suite: every file as a whole call text,
// and as a member value and as an element of a number array, so each reading road is covered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "shell/call.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using ravlo::shell::CallArgs;

// The suite's files travel with the project (tests/data), so any clone runs this test.
fs::path suite_dir() {
  const char* data = std::getenv("RAVLO_TEST_DATA");
  fs::path base = data ? fs::path(data) : fs::path(BUILD_SOURCE_DIR) / "tests" / "data";
  return base / "json-test-suite" / "test_parsing";
}

using ravlo::testing::read_file;

TEST(JsonSuite, AcceptsExactlyWhatTheSuiteAndTheReferenceReaderAccept) {
  ASSERT_TRUE(fs::is_directory(suite_dir())) << suite_dir();
  int files = 0;
  for (const auto& entry : fs::directory_iterator(suite_dir())) {
    std::string name = entry.path().filename().string();
    std::string text = read_file(entry.path());
    ++files;
    // The same text in the three places where the reader meets JSON.
    struct Road {
      const char* what;
      std::string text;
    } roads[] = {
        {"whole", text},
        {"member", "{\"a\":" + text + "}"},
        {"array element", "{\"a\":[1,2," + text + "]}"},
    };
    // The reference reader skips a byte order mark and stops reading at a NUL byte; ours refuses
    // both (the suite wants "123\0" refused), so there the suite alone decides.
    bool reference_differs = text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos;
    for (const auto& road : roads) {
      bool accepted = CallArgs::parse(road.text).has_value();
      bool reference = nlohmann::json::accept(road.text);
      if (!reference_differs) {
        EXPECT_EQ(accepted, reference) << name << " as " << road.what;
      }
      if (road.what != roads[0].what) continue;
      if (name.starts_with("y_")) {
        EXPECT_TRUE(accepted) << name;
      } else if (name.starts_with("n_")) {
        EXPECT_FALSE(accepted) << name;
      }
    }
  }
  EXPECT_GT(files, 300);
}

TEST(JsonSuite, DeepNestingIsAnErrorNotACrash) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {std::string(100000, '['), false},
      {"{\"a\":" + std::string(100000, '['), false},
      {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true},
      {"{\"a\":[1," + std::string(100000, '[') + std::string(100000, ']') + "]}", true},
      {std::string(50000, '[') + std::string(49999, ']'), false},
  };
  for (const auto& c : cases) {
    auto parsed = CallArgs::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text.substr(0, 20) << " (" << c.text.size() << " bytes)";
    if (!parsed) {
      EXPECT_TRUE(parsed.error().starts_with("invalid JSON arguments: ")) << parsed.error();
    }
  }
}

}  // namespace
