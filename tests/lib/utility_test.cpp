/*
 * Runs the precise_sleep, copy_file and cleanup_temp_dir commands through a CallHarness and mostly
 * compares the answer, as text, with the exact expected string: "ok null", or "err " and a JSON
 * string. The fixture builds a directory tree, points the environment at it and only then creates
 * the harness; teardown undoes this in reverse. Most tests walk a table of cases in order over one
 * shared tree, then look at the disk, because a refused call must also leave nothing changed. The
 * duration calculation behind the sleep is tested directly, with the current time passed in, so no
 * waiting is needed.
 */
#include "lib/utility.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "call_harness.hpp"
#include "shell/json_text.hpp"
#include "shell/os.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using ravlo::testing::CallHarness;
using ravlo::testing::json_string;
using ravlo::testing::ScopedEnv;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// mode is set. That order lets a case ask for 0400 or 0444 on a file that still has to be written,
// and setting the mode explicitly keeps the umask out of the result.
void write_file(const fs::path& path, const std::string& contents, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  fs::permissions(path, mode);
}

using ravlo::testing::read_file;

// Masking with 07777 drops the file type and keeps the permission, set-id and sticky bits, so a
// regular file's 0100640 comes back as 0640. If stat fails, the test is marked failed and the
// zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Quotes the path exactly as spelled, without resolving "..": the error messages are expected to
// repeat what the caller wrote, for example <tmp>/../out/f.
std::string q(const fs::path& path) {
  return ravlo::json_text::quoted_path(path.native());
}

// Encodes the whole message as one JSON string, including any path that q has already quoted
// inside it.
std::string err(const std::string& text) {
  return "err " + json_string(text);
}

// Plain strings convert to fs::path here, and neither step normalises them. Cases with "./", "..",
// or a relative path therefore reach the command as written.
std::string copy_args(const fs::path& src, const fs::path& dest) {
  return "{\"src\":" + json_string(src.string()) + ",\"dest\":" + json_string(dest.string()) + "}";
}

// A trailing slash or "/." survives the trip through fs::path, which the cases on such spellings
// depend on.
std::string cleanup_args(const fs::path& dir) {
  return "{\"dirPath\":" + json_string(dir.string()) + "}";
}

// Each test gets its own areas: TMPDIR, HOME and (through the user-dirs file) download and desktop
// directories outside home, next to a directory that belongs to none of them.
class UtilityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, so that no part of the root is itself a symlink. The expected "leads to" texts
    // are built from these paths and would not match resolved ones otherwise.
    root = fs::canonical(m_dir.path());
    tmp = root / "tmp";
    home = root / "home";
    downloads = root / "dl";
    desktop = root / "desk";
    outside = root / "out";
    for (const auto& dir : {tmp, home / ".config", downloads, desktop, outside / "keep"}) fs::create_directories(dir);
    std::ofstream(home / ".config/user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\nXDG_DESKTOP_DIR=\"" << desktop.string() << "\"\n";
    // These two files are the whole content that expect_outside_untouched compares against; a
    // change here needs the same change there.
    write_file(outside / "f", "outside");
    write_file(outside / "keep/inner", "inner");
    m_env_tmp.emplace("TMPDIR", tmp.string());
    m_env_home.emplace("HOME", home.string());
    // No value is given, so that a setting on the host cannot draw the lookup away from the
    // user-dirs file written under home/.config.
    m_env_config.emplace("XDG_CONFIG_HOME", std::nullopt);
    // Several tests move into tmp, so the starting directory is kept for TearDown.
    m_cwd = fs::current_path();
    harness = std::make_unique<CallHarness>();
  }

  // The harness goes first, while the variables and directories its commands use are still in
  // place. The working directory is then moved out of the tree before m_dir is destroyed with the
  // fixture.
  void TearDown() override {
    harness.reset();
    fs::current_path(m_cwd);
    m_env_config.reset();
    m_env_home.reset();
    m_env_tmp.reset();
  }

  /// The outside directory must come through every refused call untouched.
  void expect_outside_untouched() {
    // Comparing the full set of names catches an added file as well as a removed one; a set is
    // used because directory iteration has no fixed order.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"f", "keep"}));
    EXPECT_EQ(read_file(outside / "f"), "outside");
    EXPECT_EQ(read_file(outside / "keep/inner"), "inner");
  }

  // Declared first and so destroyed last, after the other members that refer to the tree.
  ravlo::testing::TempDir m_dir;
  fs::path root, tmp, home, downloads, desktop, outside;
  std::unique_ptr<CallHarness> harness;

 private:
  // Optional because the values are known only once SetUp has built the paths, and because
  // TearDown ends them in a chosen order.
  std::optional<ScopedEnv> m_env_tmp, m_env_home, m_env_config;
  fs::path m_cwd;
};

}  // namespace

TEST(PreciseSleepDuration, ExactOrCappedWhenTheDeadlineOverflows) {
  using namespace std::chrono;
  using TimePoint = steady_clock::time_point;
  const TimePoint epoch{};
  // Leaves exactly 5 s before the clock's last instant, so 5000 ms still fits and 5001 ms does
  // not.
  const TimePoint near_end = TimePoint::max() - seconds(5);
  // The result on overflow is this fixed length, not the time that remains: 5001 ms at near_end
  // gives the cap rather than 5 s.
  const nanoseconds cap = seconds(946'080'000);
  // The large values sit on the edge of a signed 64-bit nanosecond count, whose maximum is
  // 9,223,372,036,854,775,807. From the epoch 9,223,372,036,854 ms still fits, and one millisecond
  // more does not. The greatest uint64_t would turn into -1 in a signed 64-bit conversion, so it
  // shows whether the range is checked before converting.
  struct Case {
    std::uint64_t ms;
    TimePoint now;
    nanoseconds expected;
  } cases[] = {
      {0, epoch, nanoseconds(0)},
      {1, epoch, milliseconds(1)},
      {1500, epoch, seconds(1) + milliseconds(500)},
      {999, near_end, milliseconds(999)},
      {5000, near_end, seconds(5)},  // lands exactly on the last representable instant
      {5001, near_end, cap},
      {9'223'372'036'854, epoch, milliseconds(9'223'372'036'854)},
      {9'223'372'036'855, epoch, cap},
      {std::numeric_limits<std::uint64_t>::max(), epoch, cap},
      {std::numeric_limits<std::uint64_t>::max(), TimePoint::max(), cap},
  };
  for (const auto& c : cases) EXPECT_EQ(ravlo::precise_sleep_duration(c.ms, c.now), c.expected) << c.ms;
}

TEST(PreciseSleep, WaitsWithoutHoldingAThread) {
  // One worker: a sleep that held it would keep the copy from answering until the sleep ended.
  ScopedEnv tmp_env("TMPDIR", fs::temp_directory_path().string());
  CallHarness harness(1);
  EXPECT_EQ(harness.call("precise_sleep", R"({"ms":0})").text(), "ok null");

  // Taken before the sleep is started, so the measured span contains the whole sleep and the lower
  // bound below cannot fail by a late clock reading.
  const auto started = std::chrono::steady_clock::now();
  // Returns while the sleep is still pending, which leaves this thread free to make a second call.
  auto sleep = harness.start_json("precise_sleep", R"({"ms":1500})");
  ASSERT_TRUE(sleep.taken);
  // Cleaning "/" is refused, so this call proves that the worker is free without removing
  // anything.
  auto other = harness.call("cleanup_temp_dir", R"({"dirPath":"/"})");
  ASSERT_TRUE(other.answer);
  EXPECT_FALSE(other.answer->ok);
  // A zero wait only polls. A timeout here means the second call was answered while the sleep was
  // still pending, which needs that call to take less than the 1500 ms.
  EXPECT_EQ(sleep.answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(sleep.wait().text(), "ok null");
  // A lower bound only: the answer may be late on a loaded machine, never early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

TEST_F(UtilityCommands, CopyFileReplacesContentsAndCarriesPermissionBits) {
  fs::create_directories(home / "sub");
  // The directory x has to exist although nothing is stored in it: the last case names x/../g, and
  // the kernel cannot step up out of a missing directory.
  fs::create_directories(tmp / "x");
  write_file(tmp / "target", "in the temporary directory");
  fs::create_symlink(tmp / "target", tmp / "link");
  // The cases run in order on shared files: the second reuses the source and destination of the
  // first, now with the destination present.
  struct Case {
    fs::path src;
    fs::path dest;
    unsigned src_mode;
    bool dest_exists;
  } cases[] = {
      {tmp / "a", tmp / "b", 0640, false},
      {tmp / "a", tmp / "b", 0751, true},  // replaced: shorter contents, new bits
      {tmp / "c", downloads / "c", 0600, false},
      {downloads / "d", desktop / "d", 0444, true},
      {desktop / "e", home / "sub/e", 0700, false},
      {home / "sub/f", tmp / "f", 0604, true},
      {tmp / "x/../g", tmp / "./h", 0644, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The number makes the contents differ from case to case, so a file left by an earlier copy
    // cannot pass for a new one.
    const std::string contents = "contents " + std::to_string(n++);
    write_file(c.src, contents, fs::perms(c.src_mode));
    // The old destination is longer than any source, so a copy that overwrote without truncating
    // would leave trailing x characters. Its mode 0622 matches no source mode in the table, so
    // bits that were not carried over show up.
    if (c.dest_exists) write_file(c.dest, std::string(200, 'x'), fs::perms(0622));
    EXPECT_EQ(harness->call("copy_file", copy_args(c.src, c.dest)).text(), "ok null") << c.src << " -> " << c.dest;
    EXPECT_EQ(read_file(c.dest), contents) << c.dest;
    EXPECT_EQ(mode_of(c.dest), c.src_mode) << c.dest;
  }

  // A symlink to a regular file is copied as that file; relative paths start at the current directory.
  fs::current_path(tmp);
  EXPECT_EQ(harness->call("copy_file", copy_args("link", "copied")).text(), "ok null");
  EXPECT_EQ(read_file(tmp / "copied"), "in the temporary directory");
  // The copy followed the link for reading only; the link itself has to remain a link.
  EXPECT_TRUE(fs::is_symlink(tmp / "link"));
}

TEST_F(UtilityCommands, CopyFileFailuresInsideTheAreas) {
  fs::create_directories(tmp / "dir");
  write_file(tmp / "file", "precious");
  // A blocking open of a FIFO for reading waits for a writer, and none comes here. The source type
  // therefore has to be found out without such an open, or this case hangs instead of failing.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  const std::string prefix = "Failed to copy file: ";
  // The last two cases name one file in two spellings, so comparing the path texts would miss the
  // second. An existing directory as destination gives EISDIR; a missing parent gives ENOENT.
  struct Case {
    fs::path src;
    fs::path dest;
    std::string expected;
  } cases[] = {
      {tmp / "dir", tmp / "new", prefix + "the source path is neither a regular file nor a symlink to a regular file"},
      {tmp / "fifo", tmp / "new", prefix + "the source path is neither a regular file nor a symlink to a regular file"},
      {tmp / "missing", tmp / "new", prefix + ravlo::os::error_text(ENOENT)},
      {tmp / "file", tmp / "no/such/dir", prefix + ravlo::os::error_text(ENOENT)},
      {tmp / "file", tmp / "dir", prefix + ravlo::os::error_text(EISDIR)},
      {tmp / "file", tmp / "file", prefix + "the source and destination are the same file"},
      {tmp / "file", tmp / "dir/../file", prefix + "the source and destination are the same file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness->call("copy_file", copy_args(c.src, c.dest)).text(), err(c.expected))
        << c.src << " -> " << c.dest;
  }
  EXPECT_FALSE(fs::exists(tmp / "new"));
  // Also covers the same-file cases: opening the destination with truncation before noticing the
  // match would have emptied the source.
  EXPECT_EQ(read_file(tmp / "file"), "precious");
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));
}

TEST_F(UtilityCommands, CopyFileStaysInsideTheAreas) {
  write_file(tmp / "file", "mine");
  fs::create_symlink(outside / "f", tmp / "src_link");
  fs::create_symlink(outside, tmp / "dir_link");
  fs::create_symlink(outside / "f", tmp / "dest_link");
  const std::string prefix = "Failed to copy file: ";
  const std::string areas = ", outside the temporary, download, desktop and home directories";
  // Two wordings are told apart: "is outside" when the path already fails as written, once "." and
  // ".." are worked out, and "leads to" when only following a symlink takes it out.
  const std::string areas_lexical = " is outside the temporary, download, desktop and home directories";
  // root/tmpx begins with the same characters as tmp, so a plain string prefix test would wrongly
  // let it in. The area directory tmp is itself refused as a destination: a path must lie strictly
  // below an area. For dir_link/new the last part does not exist yet, so the link in its parent
  // has to be resolved; for dest_link the last part is itself the link.
  struct Case {
    std::string src;
    std::string dest;
    std::string expected;
  } cases[] = {
      {outside / "f", tmp / "new", prefix + "the source path " + q(outside / "f") + areas_lexical},
      {tmp / "file", outside / "new", prefix + "the destination path " + q(outside / "new") + areas_lexical},
      {tmp / "file", (tmp / "../out/f").string(),
       prefix + "the destination path " + q(tmp / "../out/f") + areas_lexical},
      {tmp / "file", root / "tmpx", prefix + "the destination path " + q(root / "tmpx") + areas_lexical},
      {tmp / "file", tmp, prefix + "the destination path " + q(tmp) + areas_lexical},
      {"/etc/hostname", tmp / "new", prefix + "the source path \"/etc/hostname\"" + areas_lexical},
      {tmp / "src_link", tmp / "new",
       prefix + "the source path " + q(tmp / "src_link") + " leads to " + q(outside / "f") + areas},
      {tmp / "file", tmp / "dir_link/new",
       prefix + "the destination path " + q(tmp / "dir_link/new") + " leads to " + q(outside / "new") + areas},
      {tmp / "file", tmp / "dest_link",
       prefix + "the destination path " + q(tmp / "dest_link") + " leads to " + q(outside / "f") + areas},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness->call("copy_file", copy_args(c.src, c.dest)).text(), err(c.expected))
        << c.src << " -> " << c.dest;
  }
  EXPECT_FALSE(fs::exists(tmp / "new"));
  EXPECT_FALSE(fs::exists(root / "tmpx"));
  expect_outside_untouched();

  // A home at the root opens nothing beyond the other areas.
  {
    // Taken literally, a home of "/" would contain every absolute path. The variable is set after
    // the harness was built and holds for this block only.
    ScopedEnv root_home("HOME", "/");
    EXPECT_EQ(harness->call("copy_file", copy_args(tmp / "file", outside / "new")).text(),
              err(prefix + "the destination path " + q(outside / "new") + areas_lexical));
  }
  expect_outside_untouched();

  // A relative path is resolved against the current directory before the test.
  fs::current_path(tmp);
  // The message is expected to quote the relative path as given, not the absolute path it stands
  // for.
  EXPECT_EQ(harness->call("copy_file", copy_args("file", "../out/new")).text(),
            err(prefix + "the destination path \"../out/new\"" + areas_lexical));
  expect_outside_untouched();
}

TEST_F(UtilityCommands, CleanupRemovesTheTreeWithoutFollowingLinks) {
  const fs::path work = tmp / "work";
  fs::create_directories(work / "a/b/c");
  fs::create_directories(work / "empty");
  write_file(work / "a/b/c/deep", "x");
  // Removing a file needs write permission on its directory, not on the file, so a read-only file
  // must not stop the cleanup.
  write_file(work / "top", "x", fs::perms(0400));
  // The links sit at different depths and point to a directory, a file and nothing. Each has to be
  // removed as an entry; descending through dir_link would delete outside/keep/inner.
  fs::create_symlink(outside / "keep", work / "a/dir_link");
  fs::create_symlink(outside / "f", work / "file_link");
  fs::create_symlink(root / "nowhere", work / "dangling");
  EXPECT_EQ(harness->call("cleanup_temp_dir", cleanup_args(work)).text(), "ok null");
  // symlink_status looks at the entry itself, so even a link with a missing target would count as
  // left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));

  // The path itself a symlink: the link goes, its target stays, even outside the temporary directory.
  fs::create_directories(tmp / "target/sub");
  fs::create_symlink(tmp / "target", tmp / "link");
  fs::create_symlink(outside / "keep", tmp / "out_link");
  EXPECT_EQ(harness->call("cleanup_temp_dir", cleanup_args(tmp / "link")).text(), "ok null");
  EXPECT_EQ(harness->call("cleanup_temp_dir", cleanup_args(tmp / "out_link")).text(), "ok null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "out_link")));
  EXPECT_TRUE(fs::is_directory(tmp / "target/sub"));

  // A relative path, from inside the temporary directory.
  fs::current_path(tmp);
  // The argument is a bare name, so it can only be found from the current directory. The temporary
  // directory must survive the removal of its child.
  EXPECT_EQ(harness->call("cleanup_temp_dir", cleanup_args("target")).text(), "ok null");
  EXPECT_FALSE(fs::exists(tmp / "target"));
  EXPECT_TRUE(fs::is_directory(tmp));
  expect_outside_untouched();
}

TEST_F(UtilityCommands, CleanupFailuresLeaveEverythingInPlace) {
  write_file(tmp / "file", "stays");
  fs::create_directories(tmp / "dir/sub");
  fs::create_symlink(outside, tmp / "out_link");
  const std::string prefix = "Failed to cleanup temp dir: ";
  // The message names the temporary directory as configured, which the symlinked TMPDIR test
  // relies on as well.
  const std::string not_inside = " is not inside the temporary directory " + q(tmp);
  // Spellings that come out at the temporary directory itself or above it are refused:
  // tmp/dir/../.. steps up to tmp and then to root. The last case is inside by its text, but its
  // parent is a link, so the refusal has to come from where that parent really is.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {tmp / "missing", prefix + ravlo::os::error_text(ENOENT)},
      {tmp / "missing/deeper", prefix + ravlo::os::error_text(ENOENT)},
      {tmp / "file", prefix + ravlo::os::error_text(ENOTDIR)},
      {tmp / "file/x", prefix + ravlo::os::error_text(ENOTDIR)},
      {outside / "keep", prefix + "the path " + q(outside / "keep") + not_inside},
      {tmp.string(), prefix + "the path " + q(tmp) + not_inside},
      {tmp.string() + "/./", prefix + "the path " + q(tmp.string() + "/./") + not_inside},
      {(tmp / "dir/../..").string(), prefix + "the path " + q(tmp / "dir/../..") + not_inside},
      {(tmp / "../out/keep").string(), prefix + "the path " + q(tmp / "../out/keep") + not_inside},
      {root.string(), prefix + "the path " + q(root) + not_inside},
      {"/", prefix + "the path \"/\"" + not_inside},
      {(tmp / "out_link/keep").string(), prefix + "the parent directory of " + q(tmp / "out_link/keep") + " leads to " +
                                             q(outside) + ", outside the temporary directory " + q(tmp)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness->call("cleanup_temp_dir", cleanup_args(c.path)).text(), err(c.expected)) << c.path;
  }
  EXPECT_EQ(read_file(tmp / "file"), "stays");
  EXPECT_TRUE(fs::is_directory(tmp / "dir/sub"));
  EXPECT_TRUE(fs::is_symlink(tmp / "out_link"));
  expect_outside_untouched();
}

TEST_F(UtilityCommands, CleanupThroughASymlinkedTemporaryDirectory) {
  // TMPDIR itself may be a link (as /tmp is on some systems): paths under it are still inside.
  fs::create_symlink(tmp, root / "tmp_link");
  // Replaces the fixture's TMPDIR after the harness was created, so the next call has to see the
  // new value. It ends with the test body, before TearDown runs.
  ScopedEnv linked("TMPDIR", (root / "tmp_link").string());
  fs::create_directories(tmp / "work/sub");
  EXPECT_EQ(harness->call("cleanup_temp_dir", cleanup_args(root / "tmp_link/work")).text(), "ok null");
  EXPECT_FALSE(fs::exists(tmp / "work"));
  // Through the real path it is outside the temporary directory as configured.
  fs::create_directories(tmp / "work2");
  // work2 physically lies in the temporary directory, yet its spelling does not start with the
  // configured root/tmp_link, and the spelling is tested.
  auto refused = harness->call("cleanup_temp_dir", cleanup_args(tmp / "work2"));
  EXPECT_EQ(refused.text(), err("Failed to cleanup temp dir: the path " + q(tmp / "work2") +
                                " is not inside the temporary directory " + q(root / "tmp_link")));
  EXPECT_TRUE(fs::is_directory(tmp / "work2"));
}

TEST_F(UtilityCommands, CleanupStopsAtTheFirstFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(tmp / "work/locked/inner");
  // With no permission bits the directory can be neither listed nor entered, so the removal fails
  // part way down with EACCES.
  fs::permissions(tmp / "work/locked", fs::perms::none);
  auto outcome = harness->call("cleanup_temp_dir", cleanup_args(tmp / "work"));
  // Restored before the checks: the is_directory call below has to pass through this directory,
  // and so does the later removal of the whole tree.
  fs::permissions(tmp / "work/locked", fs::perms::owner_all);
  EXPECT_EQ(outcome.text(), err("Failed to cleanup temp dir: " + ravlo::os::error_text(EACCES)));
  EXPECT_TRUE(fs::is_directory(tmp / "work/locked/inner"));
}

TEST_F(UtilityCommands, StepsUpAfterASymlinkAreTakenAsTheKernelTakesThem) {
  // <tmp>/link/.. is <home> for the kernel, not <tmp>; each command acts on the kernel's file or on nothing.
  fs::create_directories(home / "victim");
  fs::create_directories(tmp / "d/e");
  // Three further directories share the name x, in tmp, tmp/d and home, so each way of reading
  // inner/../x or link/../x would remove a different one and the checks below can tell which was
  // taken.
  fs::create_directories(tmp / "d/x");
  fs::create_directories(tmp / "x");
  fs::create_directories(home / "x");
  fs::create_directories(tmp / "p/q");
  fs::create_directories(tmp / "target/sub");
  fs::create_symlink(home / "victim", tmp / "link");
  fs::create_symlink(tmp / "d/e", tmp / "inner");
  fs::create_symlink(outside / "keep", tmp / "olink");
  fs::create_symlink(tmp / "target", tmp / "dlink");
  // Three files share the name s.txt but not their contents, so the text of a copy shows which one
  // was read.
  write_file(tmp / "s.txt", "the temporary one");
  write_file(home / "s.txt", "the home one");
  write_file(tmp / "d/s.txt", "the one in d");
  write_file(tmp / "file", "mine");
  const std::string copy = "Failed to copy file: ";
  const std::string cleanup = "Failed to cleanup temp dir: ";
  const std::string areas = ", outside the temporary, download, desktop and home directories";
  // The link goes to home/victim, so link/../s.txt is home/s.txt, and inner goes to d/e, so
  // inner/../s.txt is d/s.txt. A missing directory before ".." gives ENOENT, even where striking
  // out both parts would leave a valid path. With a trailing "/" or "/.", dlink is refused with
  // ENOTDIR, and neither the link nor its target may go.
  struct Case {
    std::string cmd;
    std::string args;
    std::string expected;
  } cases[] = {
      {"copy_file", copy_args(tmp / "link/../s.txt", tmp / "c1"), "ok null"},
      {"copy_file", copy_args(tmp / "file", tmp / "link/../d1"), "ok null"},
      {"copy_file", copy_args(tmp / "inner/../s.txt", tmp / "c2"), "ok null"},
      {"copy_file", copy_args(tmp / "olink/../f", tmp / "new"),
       err(copy + "the source path " + q(tmp / "olink/../f") + " leads to " + q(outside / "f") + areas)},
      {"copy_file", copy_args(tmp / "file", tmp / "olink/../new"),
       err(copy + "the destination path " + q(tmp / "olink/../new") + " leads to " + q(outside / "new") + areas)},
      {"copy_file", copy_args(tmp / "missing/../file", tmp / "new"), err(copy + ravlo::os::error_text(ENOENT))},
      {"copy_file", copy_args(tmp / "file", tmp / "missing/../new"), err(copy + ravlo::os::error_text(ENOENT))},
      {"copy_file", copy_args(tmp / "file", tmp.string() + "/new/"), err(copy + ravlo::os::error_text(EISDIR))},
      {"cleanup_temp_dir", cleanup_args(tmp / "link/../x"),
       err(cleanup + "the parent directory of " + q(tmp / "link/../x") + " leads to " + q(home) +
           ", outside the temporary directory " + q(tmp))},
      {"cleanup_temp_dir", cleanup_args(tmp / "inner/../x"), "ok null"},
      {"cleanup_temp_dir", cleanup_args(tmp / "p/q/.."), "ok null"},
      {"cleanup_temp_dir", cleanup_args(tmp / "missing/../x"), err(cleanup + ravlo::os::error_text(ENOENT))},
      {"cleanup_temp_dir", cleanup_args(tmp.string() + "/dlink/"), err(cleanup + ravlo::os::error_text(ENOTDIR))},
      {"cleanup_temp_dir", cleanup_args(tmp / "dlink/."), err(cleanup + ravlo::os::error_text(ENOTDIR))},
  };
  for (const auto& c : cases) EXPECT_EQ(harness->call(c.cmd, c.args).text(), c.expected) << c.cmd << " " << c.args;

  EXPECT_EQ(read_file(tmp / "c1"), "the home one");
  EXPECT_EQ(read_file(tmp / "c2"), "the one in d");
  EXPECT_EQ(read_file(home / "d1"), "mine");
  // This is where link/../d1 would land if the text were shortened before the link was followed.
  EXPECT_FALSE(fs::exists(tmp / "d1"));
  // All refused copies aimed inside the area share the name new, so one check covers them.
  EXPECT_FALSE(fs::exists(tmp / "new"));
  EXPECT_EQ(read_file(tmp / "s.txt"), "the temporary one");
  // The kernel's <tmp>/inner/../x is <tmp>/d/x; the text's <tmp>/x stays, and so does <home>/x.
  EXPECT_FALSE(fs::exists(tmp / "d/x"));
  EXPECT_TRUE(fs::is_directory(tmp / "d/e"));
  EXPECT_TRUE(fs::is_directory(tmp / "x"));
  EXPECT_TRUE(fs::is_directory(home / "x"));
  // p/q/.. names p, so the removal takes p itself along with q.
  EXPECT_FALSE(fs::exists(tmp / "p"));
  EXPECT_TRUE(fs::is_symlink(tmp / "dlink"));
  EXPECT_TRUE(fs::is_directory(tmp / "target/sub"));
  EXPECT_TRUE(fs::is_symlink(tmp / "link"));
  expect_outside_untouched();
}
