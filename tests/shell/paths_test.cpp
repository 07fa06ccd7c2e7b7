/*
 * Checks the path functions against tables of inputs and expected results, from plain text folding
 * up to base directories and steps through symbolic links. The first two tests touch no file. The
 * tests of the base directories first set the environment through ScopedEnv and then call the
 * functions, so the answers follow from values the test chose. The last test builds a small tree
 * with a symbolic link, because there the text of a path and the kernel disagree on what a step up
 * means. Environment and current directory belong to the whole process, so changes must not
 * outlive their test.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using ravlo::paths::Containment;

namespace {

using ravlo::testing::ScopedEnv;

}  // namespace

// A step up cancels the name before it and stops at the root. A relative path has no such floor:
// in a/../.. the first step cancels a and the second stays, giving "..".
TEST(Paths, NormalizeFoldsDotsAndSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a//b///c/", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/../..", "/"},
      {"/..//x", "/x"},
      {"//", "/"},
      {"a/../..", ".."},
      {"../../a/b/..", "../../a"},
      {"", "."},
      {"./.", "."},
      {"a/b/../../c", "c"},
      {"/tmp/x/../../etc", "/etc"},
      {"/a/b/c/../../../../d", "/d"},
  };
  // Compares the native text, because fs::path equality goes by components and would take /a//b
  // for /a/b.
  for (const auto& c : cases) EXPECT_EQ(ravlo::paths::normalize(c.in).native(), c.out) << c.in;
}

// The two modes differ just where path and dir name the same directory after folding, as /tmp/a/
// and /tmp/a do.
TEST(Paths, IsWithinComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* dir;
    bool self_or_inside;
    bool strictly_inside;
  } cases[] = {
      {"/tmp/a/b", "/tmp/a", true, true},
      {"/tmp/a", "/tmp/a", true, false},
      {"/tmp/a/", "/tmp/a", true, false},
      {"/tmp/ab", "/tmp/a", false, false},  // a text prefix is not a parent
      {"/tmp/a/../b", "/tmp/a", false, false},
      {"/tmp/a/x/../..", "/tmp/a", false, false},
      {"/tmp/a//x/./y", "/tmp/a/", true, true},
      {"/tmp", "/tmp/a", false, false},
      {"/anything", "/", true, true},
      {"/", "/", true, false},
      {"tmp/a", "/tmp", false, false},  // relative against absolute
      {"a/b", "a", true, true},
      {"../a", ".", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ravlo::paths::is_within(c.path, c.dir, Containment::SelfOrInside), c.self_or_inside)
        << c.path << " in " << c.dir;
    EXPECT_EQ(ravlo::paths::is_within(c.path, c.dir, Containment::StrictlyInside), c.strictly_inside)
        << c.path << " in " << c.dir;
  }
}

TEST(Paths, AbsoluteNormalizedResolvesAgainstCurrentDirectory) {
  ravlo::testing::TempDir dir;
  fs::path root = dir.path();
  fs::path old = fs::current_path();
  fs::current_path(root);
  auto resolved = ravlo::paths::absolute_normalized("x/../y//z");
  auto kept = ravlo::paths::absolute_normalized("/abs/./p");
  // Restored before the first ASSERT, which leaves the function on failure and would otherwise
  // keep later tests in this directory.
  fs::current_path(old);
  ASSERT_TRUE(resolved);
  // The temporary directory may itself be reached through a symbolic link, while the current
  // directory is reported with links resolved, hence canonical().
  EXPECT_EQ(*resolved, ravlo::paths::normalize(fs::canonical(root) / "y/z"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->native(), "/abs/p");
}

TEST(Paths, BaseDirectoriesFromEnvironment) {
  ravlo::testing::TempDir dir;
  fs::path root = dir.path();
  // The trailing slashes must be gone from the answers: an fs::path ending in a slash has one
  // more, empty component and would not equal root / "t".
  ScopedEnv tmp("TMPDIR", root.string() + "/t//");
  ScopedEnv home("HOME", root.string() + "/h/");
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(ravlo::paths::temp_dir(), root / "t");
  EXPECT_EQ(*ravlo::paths::home_dir(), root / "h");
  // No user-dirs file: the conventional names below home.
  EXPECT_EQ(*ravlo::paths::download_dir(), root / "h/Downloads");
  EXPECT_EQ(*ravlo::paths::desktop_dir(), root / "h/Desktop");
}

TEST(Paths, HomeMustBeSetAndAbsolute) {
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/home"}}) {
    ScopedEnv home("HOME", value);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_FALSE(ravlo::paths::home_dir()) << value.value_or("<unset>");
    // With no usable home there is no base for the conventional name either, so the error passes
    // on to the download directory.
    EXPECT_FALSE(ravlo::paths::download_dir()) << value.value_or("<unset>");
  }
}

TEST(Paths, UserDirsFileNamesTheDirectories) {
  ravlo::testing::TempDir dir;
  fs::path root = dir.path();
  ScopedEnv home("HOME", (root / "h").string());
  struct Case {
    const char* file;
    std::optional<std::string> download;  // relative to root; nullopt: fallback
    std::optional<std::string> desktop;
  } cases[] = {
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR=\"/abs/Desk/\"\n", "h/Dl", "/abs/Desk"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/My\\\"Files\"\n", "h/My\"Files", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "h/b", std::nullopt},  // last wins
      {"XDG_DOWNLOAD_DIR=\"relative\"\nXDG_DESKTOP_DIR=\"$HOMEX/d\"\n", std::nullopt, std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", std::nullopt, std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt, std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", std::nullopt, "h"},
  };
  // Turns a table entry into a full path: nullopt gives the fallback below home, an absolute entry
  // stands as it is, and h/Dl becomes root/h/Dl.
  auto expected = [&root](const std::optional<std::string>& dir, const char* fallback) {
    if (!dir) return root / "h" / fallback;
    if (dir->starts_with('/')) return fs::path(*dir);
    return root / *dir;
  };
  for (const char* config_dir : {"cfg", "h/.config"}) {
    std::optional<ScopedEnv> config;
    if (std::string(config_dir) == "cfg") {
      config.emplace("XDG_CONFIG_HOME", (root / "cfg").string());
    } else {
      config.emplace("XDG_CONFIG_HOME", "not/absolute");  // ignored: falls back to ~/.config
    }
    fs::create_directories(root / config_dir);
    for (const auto& c : cases) {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // it is read. Opening it again truncates the previous case.
      std::ofstream(root / config_dir / "user-dirs.dirs") << c.file;
      EXPECT_EQ(*ravlo::paths::download_dir(), expected(c.download, "Downloads")) << config_dir << ": " << c.file;
      EXPECT_EQ(*ravlo::paths::desktop_dir(), expected(c.desktop, "Desktop")) << config_dir << ": " << c.file;
    }
    fs::remove(root / config_dir / "user-dirs.dirs");
  }
}

TEST(Paths, ResolveDotDotTakesEachStepUpAsTheKernelDoes) {
  ravlo::testing::TempDir dir;
  // Canonical, so that the root holds no link of its own and resolved paths can be compared as
  // text.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "a/b");
  fs::create_symlink(root / "a/b", root / "link");
  std::ofstream(root / "file") << "x";
  const std::string r = root.string();
  struct Case {
    std::string in;
    std::string out;  // empty: an error
  } cases[] = {
      {r + "/link/../x", r + "/a/x"},  // the parent of the link's target, not of the link
      {r + "/link/..", r + "/a"},
      {r + "/a/b/../c", r + "/a/c"},
      {r + "/link/../../link/y/", r + "/link/y"},  // nothing after the last ".." is followed
      {r + "/.//link/./y", r + "/link/y"},         // no "..": only normalised
      {r + "/missing/../x", ""},
      {r + "/file/../x", ""},
  };
  for (const auto& c : cases) {
    auto resolved = ravlo::paths::resolve_dot_dot(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(resolved) << c.in << " -> " << resolved.value_or("");
    } else {
      ASSERT_TRUE(resolved) << c.in << ": " << resolved.error();
      EXPECT_EQ(resolved->native(), c.out) << c.in;
    }
  }
  // A trailing slash counts like a last component of "." or "..", while .b and ..b are ordinary
  // names.
  for (const char* path : {"/a/", "/a/.", "/a/..", ".", "x/.."})
    EXPECT_TRUE(ravlo::paths::ends_in_directory_step(path));
  for (const char* path : {"/a", "/a/.b", "/a/..b", "x"}) EXPECT_FALSE(ravlo::paths::ends_in_directory_step(path));
}
