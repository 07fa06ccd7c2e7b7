/*
 * Builds small fake app trees in a scratch directory and checks which ffmpeg the lookup returns,
 * or which error text it gives. The entries of a table row become scripts, directories or links on
 * disk, and the lookup then runs on an explicit executable path and source root, so those cases do
 * not depend on where the test binary lives. Further tests feed in an executable path that failed
 * to resolve or has no parent, and pin the list of candidate names. The last one uses the real
 * executable path and needs a runnable ffmpeg beside the test binary.
 */
#include "encoding/locate_ffmpeg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/os.hpp"
#include "streaming_test_support.hpp"

namespace ravlo::encoding {
namespace {

using ravlo::testing::TempDir;
using ravlo::testing::write_text;
namespace fs = std::filesystem;

// The state a candidate path can be in. A runner or a link to one is accepted and a dangling link
// is passed over as if absent. The other three count as a hit and end the search with an error.
enum class Kind { Runs, FailsVersion, NotExecutable, Directory, LinkToRunner, DanglingLink };

struct Entry {
  std::string path;  // relative to the scratch root
  Kind kind;
};

// Layout: the executable is <root>/app/MacOS/ravlo, the source tree is <root>/src.
void make_entry(const fs::path& root, const Entry& entry) {
  const fs::path path = root / entry.path;
  // Lets an entry name a folder the test body has not made, such as app/Resources/bin.
  fs::create_directories(path.parent_path());
  constexpr auto k_exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
  switch (entry.kind) {
    case Kind::Runs:
      write_text(path, "#!/bin/sh\nexit 0\n", k_exec);
      return;
    case Kind::FailsVersion:
      write_text(path, "#!/bin/sh\nexit 1\n", k_exec);
      return;
    case Kind::NotExecutable:
      // Same script as Runs, so the missing execute bit is the only difference. Root needs at
      // least one execute bit too, so this entry does not run for root either.
      write_text(path, "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
      return;
    case Kind::Directory:
      fs::create_directories(path);
      return;
    case Kind::LinkToRunner:
      // The target lies outside app and src, so the lookup can reach it only through the link.
      write_text(root / "elsewhere/runner", "#!/bin/sh\nexit 0\n", k_exec);
      fs::create_symlink(root / "elsewhere/runner", path);
      return;
    case Kind::DanglingLink:
      fs::create_symlink(root / "nowhere", path);
      return;
  }
}

// Five directories are tried for one name before the next name gets its turn. Plain ffmpeg is the
// last of four names, so in the first row 3 x 5 = 15 candidates miss before app/MacOS/ffmpeg, the
// first directory of the last round, is hit.
TEST(LocateFfmpeg, NamesAreTheOuterLoopAndTheFirstHitIsProbed) {
  const std::string first = "ffmpeg-x86_64-apple-darwin";
  const std::string third = "ffmpeg-x86_64-linux";
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string expected;  // a path relative to the root, or an error text
    bool is_error = false;
  };
  const std::vector<Case> cases = {
      {"only ffmpeg in D, after fifteen misses", {{"app/MacOS/ffmpeg", Kind::Runs}}, "app/MacOS/ffmpeg"},
      {"first name in the source bin beats ffmpeg in D",
       {{"app/MacOS/ffmpeg", Kind::Runs}, {"src/bin/" + first, Kind::Runs}},
       "src/bin/" + first},
      {"resources dir, path kept as written",
       {{"app/Resources/" + third, Kind::Runs}, {"app/MacOS/ffmpeg", Kind::Runs}},
       "app/MacOS/../Resources/" + third},
      {"resources bin dir",
       {{"app/Resources/bin/ffmpeg-universal-apple-darwin", Kind::Runs}},
       "app/MacOS/../Resources/bin/ffmpeg-universal-apple-darwin"},
      {"D/bin", {{"app/MacOS/bin/ffmpeg", Kind::Runs}}, "app/MacOS/bin/ffmpeg"},
      {"link followed", {{"app/MacOS/ffmpeg", Kind::LinkToRunner}}, "app/MacOS/ffmpeg"},
      {"dangling link is no hit",
       {{"app/MacOS/" + first, Kind::DanglingLink}, {"app/MacOS/ffmpeg", Kind::Runs}},
       "app/MacOS/ffmpeg"},
      {"first hit a directory, no fallback",
       {{"app/MacOS/" + third, Kind::Directory}, {"app/MacOS/ffmpeg", Kind::Runs}},
       "ffmpeg binary not found or not runnable",
       true},
      {"first hit not executable, no fallback",
       {{"app/MacOS/bin/" + first, Kind::NotExecutable}, {"app/MacOS/ffmpeg", Kind::Runs}},
       "ffmpeg binary not found or not runnable",
       true},
      {"-version ends with code 1",
       {{"app/MacOS/ffmpeg", Kind::FailsVersion}},
       "ffmpeg binary not found or not runnable",
       true},
      {"nothing anywhere", {{"app/MacOS/ffmpeg.exe", Kind::Runs}}, "ffmpeg binary not found in app bundle", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "app/MacOS");  // ".." is resolved through it
    for (const auto& entry : c.entries) make_entry(dir.path(), entry);
    // No file named ravlo is ever created: the lookup needs only the directory part of this path.
    auto found = locate_ffmpeg_from(dir.path() / "app/MacOS/ravlo", dir.path() / "src");
    if (c.is_error) {
      // The streamed text is evaluated only when the assertion fails, which is when found does
      // hold a path.
      ASSERT_FALSE(found) << c.name << ": " << found->string();
      EXPECT_EQ(found.error(), c.expected) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    // Compared as text, so a result that was normalised would fail the Resources rows, and one
    // with its link resolved would fail the link row.
    EXPECT_EQ(found->string(), (dir.path() / c.expected).string()) << c.name;
  }
}

TEST(LocateFfmpeg, ExecutablePathFailures) {
  struct Case {
    Result<fs::path> exe;
    std::string expected;
  };
  // The standard library gives "/" as the parent of "/" but an empty path as the parent of "", so
  // the two parentless rows reach the same error from different values.
  const std::vector<Case> cases = {
      {make_error("No such file or directory (os error 2)"),
       "Failed to get exe path: No such file or directory (os error 2)"},
      {fs::path("/"), "Failed to get exe parent dir"},
      {fs::path(""), "Failed to get exe parent dir"},
  };
  for (const auto& c : cases) {
    auto found = locate_ffmpeg_from(c.exe, "/nonexistent-source");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.expected);
  }
}

// The comparison fixes the order as well as the names, because the order decides which file wins
// when several exist.
TEST(LocateFfmpeg, CandidateNamesCarryThisBuildsWords) {
  EXPECT_EQ(ffmpeg_candidate_names(),
            (std::vector<std::string>{"ffmpeg-x86_64-apple-darwin", "ffmpeg-universal-apple-darwin",
                                      "ffmpeg-x86_64-linux", "ffmpeg"}));
}

// Holds only while no file with one of the three earlier names lies in a searched directory, since
// that file would win over plain ffmpeg.
TEST(LocateFfmpeg, FindsTheLinkBesideTheTestBinary) {
  auto exe = os::executable_path();
  ASSERT_TRUE(exe);
  auto found = locate_ffmpeg();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, exe->parent_path() / "ffmpeg");
}

}  // namespace
}  // namespace ravlo::encoding
