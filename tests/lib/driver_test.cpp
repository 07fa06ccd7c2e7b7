// The utility commands along the whole road: a line into the call driver, the answer line out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "shell/json_text.hpp"
#include "shell/os.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using ravlo::testing::bin_dir;

using ravlo::testing::read_file;
using ravlo::testing::ScopedEnv;

// Lays out three sibling directories under one temporary root: the driver is told of tmp and home,
// while outside belongs to neither and stands for forbidden ground.
class DriverUtility : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symlinks in the root are resolved first, so paths compared or quoted in expected errors have
    // a single spelling.
    root = fs::canonical(m_dir.path());
    tmp = root / "tmp";
    home = root / "home";
    outside = root / "out";
    for (const auto& dir : {tmp, home, outside}) fs::create_directories(dir);
  }

  /// Runs the driver over `lines` with the test's areas; gives the answer lines in output order.
  std::vector<json> run(const std::vector<json>& lines) {
    // The whole input is built before the driver starts, so no call waits for an earlier answer.
    // dump() escapes line feeds inside strings, which keeps each call on one line.
    std::string input;
    for (const auto& line : lines) input += line.dump() + '\n';
    // The driver's areas come from its environment, as the application's do.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt), temp("TMPDIR", tmp.string()), user("HOME", home.string());
    const auto ran = ravlo::testing::run_with_input(bin_dir() / "ravlo-call", {}, input);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(ran.exit_code, 0) << input;
    std::vector<json> answers;
    std::istringstream output(ran.out);
    // A line that is not JSON makes parse throw, which fails the test.
    for (std::string line; std::getline(output, line);) answers.push_back(json::parse(line));
    return answers;
  }

  ravlo::testing::TempDir m_dir;
  fs::path root, tmp, home, outside;
};

// The nested pairs become a JSON object: call(2, "precise_sleep", {{"ms", 0}}) gives
// {"id":2,"cmd":"precise_sleep","args":{"ms":0}}.
json call(int id, const std::string& cmd, json args) {
  return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// Success without a value is an explicit null, and answers are compared whole, so an extra or
// absent key is a mismatch.
json ok(int id) {
  return {{"id", id}, {"ok", nullptr}};
}

json err(int id, const std::string& text) {
  return {{"id", id}, {"err", text}};
}

std::string q(const fs::path& path) {
  return ravlo::json_text::quoted_path(path.native());
}

}  // namespace

TEST_F(DriverUtility, UtilityCommandsEndToEnd) {
  std::ofstream(tmp / "a") << "copied through the driver";
  // An unusual mode, so that the check on the copy's permissions can tell a carried-over mode from
  // a default one.
  fs::permissions(tmp / "a", fs::perms(0640));
  // At 27 bytes the old text is longer than the 25 copied over it; without truncation its last two
  // would remain.
  std::ofstream(home / "old") << "to be replaced by something";
  std::ofstream(tmp / "file") << "stays";
  std::ofstream(outside / "f") << "outside";
  fs::create_directories(tmp / "work/sub/deeper");
  std::ofstream(tmp / "work/sub/deeper/x") << "x";
  // A link out of the tree to be deleted: cleanup has to remove the link itself and leave its
  // target's contents alone.
  fs::create_symlink(outside, tmp / "work/link");

  const std::string copy_failed = "Failed to copy file: ";
  const std::string cleanup_failed = "Failed to cleanup temp dir: ";
  // No call relies on another's effect, so they may be answered in any order. Call 10 starts with
  // the tmp path but climbs out through "..", and call 11 differs from call 9 in the spelling of
  // its key.
  const std::vector<json> lines = {
      call(1, "precise_sleep", {{"ms", 1000}}),  // still waiting while every later line is answered
      call(2, "precise_sleep", {{"ms", 0}}),
      call(3, "precise_sleep", {{"ms", -1}}),
      {{"id", 4}, {"cmd", "precise_sleep"}, {"bytes", "AQID"}},
      call(5, "copy_file", {{"src", (tmp / "a").string()}, {"dest", (home / "old").string()}}),
      call(6, "copy_file", {{"src", (outside / "f").string()}, {"dest", (tmp / "f").string()}}),
      call(7, "copy_file", {{"src", (tmp / "dir_that_is_missing").string()}, {"dest", (tmp / "g").string()}}),
      call(8, "cleanup_temp_dir", {{"dirPath", (tmp / "work").string()}}),
      call(9, "cleanup_temp_dir", {{"dirPath", (tmp / "file").string()}}),
      call(10, "cleanup_temp_dir", {{"dirPath", (tmp / "../out").string()}}),
      call(11, "cleanup_temp_dir", {{"dir_path", (tmp / "file").string()}}),
      call(12, "copy_file", {{"src", tmp}}),
  };
  // System error texts are looked up at run time, so the expectations follow the platform's
  // wording. Calls 7 and 9 name paths inside tmp, pass the location check and fail in the file
  // system; calls 6 and 10 are refused for their location, with the path quoted as it was sent.
  const std::map<int, json> expected = {
      {1, ok(1)},
      {2, ok(2)},
      {3, err(3, "invalid args `ms` for command `precise_sleep`: invalid value: integer `-1`, expected u64")},
      {4, err(4,
              "invalid args `ms` for command `precise_sleep`: command precise_sleep expected a value for key ms "
              "but the IPC call used a bytes payload")},
      {5, ok(5)},
      {6, err(6, copy_failed + "the source path " + q(outside / "f") +
                     " is outside the temporary, download, desktop and home directories")},
      {7, err(7, copy_failed + ravlo::os::error_text(ENOENT))},
      {8, ok(8)},
      {9, err(9, cleanup_failed + ravlo::os::error_text(ENOTDIR))},
      {10,
       err(10, cleanup_failed + "the path " + q(tmp / "../out") + " is not inside the temporary directory " + q(tmp))},
      {11, err(11,
               "invalid args `dirPath` for command `cleanup_temp_dir`: command cleanup_temp_dir missing required "
               "key dirPath")},
      {12, err(12, "invalid args `dest` for command `copy_file`: command copy_file missing required key dest")},
  };

  const auto answers = run(lines);
  // Stops the test here on a wrong count, because back() on an empty vector is undefined.
  ASSERT_EQ(answers.size(), expected.size());
  std::map<int, json> by_id;
  for (const auto& answer : answers) by_id[answer.at("id").get<int>()] = answer;
  // An id without an answer yields a null from operator[], which differs from every expected
  // object; a duplicate answer therefore can't hide a lost one.
  for (const auto& [id, answer] : expected) EXPECT_EQ(by_id[id], answer) << id;
  // The long sleep held no thread and no later call: it is answered last.
  EXPECT_EQ(answers.back(), ok(1));

  EXPECT_EQ(read_file(home / "old"), "copied through the driver");
  EXPECT_EQ(fs::status(home / "old").permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::exists(tmp / "f"));
  // symlink_status does not follow links, so even a dangling link left at this path would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "work")));
  EXPECT_EQ(read_file(tmp / "file"), "stays");
  // Covers the refused copy, the link inside the deleted tree and the ".." path, each of which led
  // to this directory.
  EXPECT_EQ(read_file(outside / "f"), "outside");
}
