// The headless plug-ins through the call driver and the real gate: for each plug-in, calls that
// are admitted and calls that are refused, by the gate or by the plug-in's scope.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/grants.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ravlo::testing::bin_dir;

using ravlo::testing::read_file;
using ravlo::testing::ScopedEnv;

// The fields choose how an answer is judged: a value in ok must match exactly, any_ok asks just
// for success, and otherwise err must occur in the error text. The helpers below keep to one of
// these three.
struct Case {
  std::string cmd;
  json args = json::object();
  // An expected exact answer, or a text the error must contain.
  std::optional<json> ok;
  // Must not be empty in a failing case, because an empty text is found in every answer.
  std::string err;
  // Origin and window are left out of the input line when absent, so the driver's own defaults
  // apply.
  std::optional<std::string> origin;
  std::optional<std::string> window;
  bool any_ok = false;  // admitted, value not compared
};

// A value of nullptr still fills the optional, with JSON null. That is how a case demands a null
// answer, which is not the same as having no expectation.
Case ok(std::string cmd, json args, json value) {
  return {std::move(cmd), std::move(args), std::move(value), ""};
}
Case admitted(std::string cmd, json args) {
  Case c{std::move(cmd), std::move(args), std::nullopt, ""};
  c.any_ok = true;
  return c;
}
Case fails(std::string cmd, json args, std::string err) {
  return {std::move(cmd), std::move(args), std::nullopt, std::move(err)};
}

// The gate's wording. Scope errors of the plug-ins read differently, so a case also proves which
// of the two layers refused the call.
constexpr const char* kNotAllowed = "not allowed: it is not granted";

// A home, a temporary directory and a place outside both; a fake desktop opener on PATH that
// writes down the arguments it was given.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    root = m_dir.path();
    home = root / "home";
    tmp = root / "tmp";
    outside = root / "outside";
    // home2 is there for its name: it begins with the text of home but is a sibling of it.
    for (const auto& dir : {home / "Desktop", home / "Downloads", tmp, outside, root / "home2", root / "bin"}) {
      fs::create_directories(dir);
    }
    std::ofstream(outside / "secret.txt") << "secret";
    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
    std::ofstream(root / "home2" / "secret.txt") << "secret";
    std::ofstream(home / "Desktop" / "note.txt") << "hello\nsecond line\n";
    fs::path opener = root / "bin" / "xdg-open";
    // The script writes one argument per line, so a test can count them. The temporary stream is
    // closed at the end of the statement, which matters because Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (root / "opened.txt").string() << "\"\n";
    // A newly written file has no execute permission, and the opener would not be found as a
    // program without it.
    fs::permissions(opener, fs::perms::owner_all);
  }

  // Runs the cases in order; answers are matched by id.
  void run(const std::vector<Case>& cases) {
    std::string input;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The id is the index of the case and leads back from an answer to it. dump() escapes line
      // breaks inside strings, so each call stays on one input line.
      json line = {{"id", i}, {"cmd", cases[i].cmd}, {"args", cases[i].args}};
      if (cases[i].origin) line["origin"] = *cases[i].origin;
      if (cases[i].window) line["window"] = *cases[i].window;
      input += line.dump() + "\n";
    }
    // The real PATH is kept behind the test's own bin directory: the fake opener is found first
    // and other programs are still found.
    const char* path = std::getenv("PATH");
    // The driver's areas come from its environment, and the programs it opens from its PATH.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt), user("HOME", home.string()), temp("TMPDIR", tmp.string()),
        programs("PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    // A single driver process takes the whole list, so files, handles and resource ids carry over
    // from one case to the next, and a new run() starts afresh.
    const auto ran = ravlo::testing::run_with_input(bin_dir() / "ravlo-call", {}, input);
    ASSERT_EQ(ran.exit_code, 0) << input;
    std::map<std::size_t, json> answers;
    std::istringstream out(ran.out);
    for (std::string line; std::getline(out, line);) {
      auto answer = json::parse(line);
      // Lines without an id are not answers to a call and are passed over.
      if (answer.contains("id")) answers[answer["id"].get<std::size_t>()] = answer;
    }
    // Checked first, since a missing answer would otherwise be looked up as an empty value in the
    // map.
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const auto& answer = answers[i];
      std::string what = c.cmd + " " + c.args.dump() + " -> " + answer.dump();
      if (c.ok || c.any_ok) {
        EXPECT_TRUE(answer.contains("ok")) << what;
        if (c.ok) {
          EXPECT_EQ(answer.value("ok", json("(no answer)")), *c.ok) << what;
        }
      } else {
        // A call that succeeded has no err entry, so the empty default fails the search and the
        // case is reported with its full answer.
        EXPECT_NE(answer.value("err", std::string()).find(c.err), std::string::npos) << what;
      }
    }
  }

  std::string at(const fs::path& path) const { return path.string(); }

  ravlo::testing::TempDir m_dir;
  fs::path root, home, tmp, outside;
};

TEST_F(Plugins, OsInfo) {
  // The same command is asked three more ways: from a remote page, from another window and from
  // our own content scheme. Just the last is admitted, so the decision hangs on the caller and not
  // on the command alone.
  Case remote = fails("plugin:os|platform", {}, kNotAllowed);
  remote.origin = "https://example.com/";
  Case other_window = fails("plugin:os|platform", {}, kNotAllowed);
  other_window.window = "second";
  Case own_content = ok("plugin:os|platform", {}, "linux");
  own_content.origin = "ravlo://localhost/index.html";
  run({ok("plugin:os|platform", {}, "linux"), ok("plugin:os|family", {}, "unix"), ok("plugin:os|exe_extension", {}, ""),
       admitted("plugin:os|arch", {}), own_content,
       fails("plugin:os|hostname", {}, "Command plugin:os|hostname not allowed"), remote, other_window,
       fails("plugin:os|Platform", {}, kNotAllowed)});
}

// The error text tells how far a call came. A forbidden path was stopped by the scope, a missing
// file passed the scope and reached the file system, and an ungranted command never got to the
// plug-in. The exists cases show the difference: inside an area a missing file gives false,
// outside one the question itself is refused, so nothing is learned about files there.
TEST_F(Plugins, FileSystemAreasAndEscapes) {
  fs::create_directories(home / "Desktop" / "folder");
  std::string note = at(home / "Desktop" / "note.txt");
  std::string secret = at(outside / "secret.txt");
  run({
      ok("plugin:fs|read_text_file", {{"path", note}}, "hello\nsecond line\n"),
      ok("plugin:fs|read_text_file", {{"path", at(home) + "/./Desktop//note.txt"}}, "hello\nsecond line\n"),
      fails("plugin:fs|read_text_file", {{"path", secret}}, "forbidden path"),
      fails("plugin:fs|read_text_file", {{"path", at(home) + "/../outside/secret.txt"}}, "forbidden path"),
      fails("plugin:fs|read_text_file", {{"path", at(home) + "/Desktop/../../../outside/secret.txt"}},
            "forbidden path"),
      fails("plugin:fs|read_file", {{"path", at(home) + "/../../../../../../etc/passwd"}}, "forbidden path"),
      // A sibling whose name only begins with the home directory's name is outside it.
      fails("plugin:fs|read_text_file", {{"path", at(root / "home2" / "secret.txt")}}, "forbidden path"),
      fails("plugin:fs|read_text_file", {{"path", "Desktop/note.txt"}}, "relative path"),
      fails("plugin:fs|read_text_file", {{"path", "../outside/secret.txt"}}, "relative path"),
      // Encoded dots are names, not steps up: the path stays inside home and simply does not exist.
      fails("plugin:fs|read_text_file", {{"path", at(home) + "/%2e%2e/outside/secret.txt"}}, "No such file"),
      fails("plugin:fs|exists", {{"path", secret}}, "forbidden path"),
      ok("plugin:fs|exists", {{"path", note}}, true),
      ok("plugin:fs|exists", {{"path", at(tmp / "none")}}, false),
      fails("plugin:fs|copy_file", {{"fromPath", note}, {"toPath", at(outside / "copy.txt")}}, "forbidden path"),
      fails("plugin:fs|remove", {{"path", at(outside)}, {"recursive", true}}, "forbidden path"),
      fails("plugin:fs|mkdir", {{"path", at(outside / "made")}}, "forbidden path"),
      // A FIFO would block the delivering thread; a directory is no file either.
      fails("plugin:fs|read_file", {{"path", at(home / "fifo")}}, "not a regular file"),
      fails("plugin:fs|read_text_file_lines", {{"path", at(home / "fifo")}}, "not a regular file"),
      fails("plugin:fs|open", {{"path", at(home / "fifo")}, {"write", true}}, "failed to open"),
      fails("plugin:fs|read_text_file", {{"path", at(home / "Desktop" / "folder")}}, "not a regular file"),
      fails("plugin:fs|size", {{"path", note}}, kNotAllowed),
      fails("plugin:fs|watch", {{"path", note}}, kNotAllowed),
  });
  // The error text alone would not show whether something was done before the refusal, so the disk
  // is checked as well.
  EXPECT_FALSE(fs::exists(outside / "copy.txt"));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

TEST_F(Plugins, FileSystemOperationsInsideTheAreas) {
  std::string note = at(home / "Desktop" / "note.txt");
  std::string data = at(tmp / "data.bin");
  // The order matters, as later cases use what earlier ones made. The handle cases can be traced:
  // after 4 bytes, a seek of -3 from the end lands at 1, the next read gives the last three bytes,
  // and the one after it an empty array. The line reader gives null at the end and is then gone
  // without a close. The file made afterwards gets id 3, so closed ids are not handed out again
  // here.
  run({
      ok("plugin:fs|read_file", {{"path", note}},
         json::array({104, 101, 108, 108, 111, 10, 115, 101, 99, 111, 110, 100, 32, 108, 105, 110, 101, 10})),
      ok("plugin:fs|write_text_file", {{"path", at(home / "Downloads" / "out.txt")}, {"data", "abc"}}, nullptr),
      ok("plugin:fs|write_text_file", {{"path", at(home / "Downloads" / "out.txt")}, {"data", "def"}, {"append", true}},
         nullptr),
      ok("plugin:fs|read_text_file", {{"path", at(home / "Downloads" / "out.txt")}}, "abcdef"),
      ok("plugin:fs|mkdir", {{"path", at(tmp / "a" / "b")}, {"recursive", true}}, nullptr),
      ok("plugin:fs|write_file", {{"path", at(tmp / "a" / "b" / "f")}, {"data", {0, 255}}}, nullptr),
      ok("plugin:fs|read_dir", {{"path", at(tmp / "a")}},
         json::array({{{"name", "b"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}})),
      ok("plugin:fs|rename", {{"fromPath", at(tmp / "a" / "b" / "f")}, {"toPath", at(tmp / "g")}}, nullptr),
      ok("plugin:fs|copy_file", {{"fromPath", at(tmp / "g")}, {"toPath", at(home / "g")}}, nullptr),
      ok("plugin:fs|read_file", {{"path", at(home / "g")}}, json::array({0, 255})),
      fails("plugin:fs|remove", {{"path", at(tmp / "a")}}, "failed to remove"),
      ok("plugin:fs|remove", {{"path", at(tmp / "a")}, {"recursive", true}}, nullptr),
      ok("plugin:fs|exists", {{"path", at(tmp / "a")}}, false),
      // A file handle: resource ids count from 1 in a fresh driver.
      ok("plugin:fs|open", {{"path", data}, {"read", true}, {"write", true}, {"create", true}}, 1),
      ok("plugin:fs|write", {{"rid", 1}, {"data", {1, 2, 3, 4}}}, 4),
      ok("plugin:fs|seek", {{"rid", 1}, {"offset", -3}, {"whence", "end"}}, 1),
      ok("plugin:fs|read", {{"rid", 1}, {"len", 10}}, json::array({2, 3, 4})),
      ok("plugin:fs|read", {{"rid", 1}, {"len", 10}}, json::array()),
      ok("plugin:fs|ftruncate", {{"rid", 1}, {"len", 2}}, nullptr),
      ok("plugin:resources|close", {{"rid", 1}}, nullptr),
      fails("plugin:resources|close", {{"rid", 1}}, "no open resource with id 1"),
      fails("plugin:fs|read", {{"rid", 1}, {"len", 1}}, "no open resource with id 1"),
      ok("plugin:fs|read_text_file_lines", {{"path", note}}, 2),
      ok("plugin:fs|read_text_file_lines_next", {{"rid", 2}}, "hello"),
      ok("plugin:fs|read_text_file_lines_next", {{"rid", 2}}, "second line"),
      ok("plugin:fs|read_text_file_lines_next", {{"rid", 2}}, nullptr),
      fails("plugin:fs|read_text_file_lines_next", {{"rid", 2}}, "no open resource"),
      ok("plugin:fs|create", {{"path", at(home / "created")}}, 3),
      fails("plugin:fs|fstat", {{"rid", 2}}, "no open resource"),
      fails("plugin:fs|write", {{"rid", 3}, {"data", {256}}}, "invalid args `data` for command `write`"),
      fails("plugin:fs|read_file", json::object(), "invalid args `path` for command `read_file`"),
  });
  // Four bytes were written and then cut to 2 through the handle. Checking the size on disk shows
  // that the cut reached the file.
  EXPECT_EQ(fs::file_size(tmp / "data.bin"), 2u);
}

TEST_F(Plugins, BaseDirectoriesThemselvesAreOutOfReach) {
  // These files are witnesses: a recursive remove that had started before being refused would have
  // taken them along.
  std::ofstream(tmp / "keep.txt") << "temporary";
  std::ofstream(home / "Downloads" / "keep.txt") << "download";
  fs::create_directories(tmp / "inner" / "deep");
  fs::create_directories(home / "Downloads" / "old");
  const char* itself = "only what is inside this directory is in scope";
  // Being in scope means lying strictly inside a base directory, so removing or renaming the
  // directory itself is refused, also when written with a trailing slash. A rename is checked at
  // both ends: home is refused as the source, and the temporary directory as the destination.
  run({
      fails("plugin:fs|remove", {{"path", at(tmp)}, {"recursive", true}}, itself),
      fails("plugin:fs|remove", {{"path", at(tmp) + "/"}, {"recursive", true}}, itself),
      // The download directory is inside home, yet as a base directory it is out of reach itself.
      fails("plugin:fs|remove", {{"path", at(home / "Downloads")}, {"recursive", true}}, itself),
      fails("plugin:fs|remove", {{"path", at(home / "Desktop")}, {"recursive", true}}, itself),
      fails("plugin:fs|remove", {{"path", at(home)}, {"recursive", true}}, itself),
      fails("plugin:fs|rename", {{"fromPath", at(home)}, {"toPath", at(tmp / "home-moved")}}, itself),
      fails("plugin:fs|rename", {{"fromPath", at(home / "Downloads")}, {"toPath", at(home / "elsewhere")}}, itself),
      fails("plugin:fs|rename", {{"fromPath", at(tmp / "keep.txt")}, {"toPath", at(tmp)}}, itself),
      // What is inside still works.
      ok("plugin:fs|remove", {{"path", at(tmp / "inner")}, {"recursive", true}}, nullptr),
      ok("plugin:fs|rename", {{"fromPath", at(home / "Downloads" / "old")}, {"toPath", at(home / "Downloads" / "new")}},
         nullptr),
      ok("plugin:fs|exists", {{"path", at(home / "Downloads" / "keep.txt")}}, true),
  });
  // Confirms on disk that the refused calls left the base directories and their contents alone,
  // and that the permitted ones below took effect.
  EXPECT_EQ(read_file(tmp / "keep.txt"), "temporary");
  EXPECT_EQ(read_file(home / "Downloads" / "keep.txt"), "download");
  EXPECT_TRUE(fs::is_directory(home / "Desktop"));
  EXPECT_TRUE(fs::exists(home / "Desktop" / "note.txt"));
  EXPECT_FALSE(fs::exists(tmp / "home-moved"));
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
  EXPECT_FALSE(fs::exists(tmp / "inner"));
  EXPECT_TRUE(fs::is_directory(home / "Downloads" / "new"));
  EXPECT_FALSE(fs::exists(home / "Downloads" / "old"));
}

TEST_F(Plugins, StepsUpAfterASymlinkActOnTheKernelsFileOrOnNothing) {
  // <tmp>/link/.. is <home> for the kernel; the text says <tmp>.
  fs::create_directories(home / "victim");
  // Both readings of the path lead to something that exists: x and s.txt are present in the
  // temporary directory and in home, with different text. Whichever one a wrong call touched, the
  // checks at the end would show it.
  fs::create_directories(tmp / "x");
  fs::create_directories(home / "x");
  fs::create_directories(tmp / "target" / "sub");
  // Points into home, so a step up from it lands in home for the kernel, although the text of the
  // path never leaves the temporary directory.
  fs::create_symlink(home / "victim", tmp / "link");
  fs::create_symlink(tmp / "target", tmp / "dlink");
  std::ofstream(tmp / "s.txt") << "the temporary one";
  std::ofstream(home / "s.txt") << "the home one";
  // The plug-in refuses such a path outright instead of choosing one of the two readings.
  const char* steps = "(a \"..\" component is not allowed";
  // The plug-in and the own commands treat the same path in different ways. copy_file follows the
  // kernel: the link leads to home/victim, the step up to home, and the file read is home/s.txt.
  // cleanup_temp_dir arrives at home/x in the same way and refuses it. A trailing slash on a
  // directory is fine, but after a link it is refused, because it would mean the target.
  run({
      fails("plugin:fs|read_text_file", {{"path", at(tmp / "link/../s.txt")}}, steps),
      fails("plugin:fs|remove", {{"path", at(tmp / "link/../x")}, {"recursive", true}}, steps),
      fails("plugin:fs|write_text_file", {{"path", at(tmp / "link/../w.txt")}, {"data", "x"}}, steps),
      fails("plugin:fs|copy_file", {{"fromPath", at(tmp / "s.txt")}, {"toPath", at(tmp / "link/../s.txt")}}, steps),
      // The kernel enters the link's target here; removing the link instead would act on another file.
      fails("plugin:fs|remove", {{"path", at(tmp) + "/dlink/"}, {"recursive", true}}, "after a symbolic link"),
      ok("plugin:fs|read_dir", {{"path", at(tmp / "target") + "/"}},
         json::array({{{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}})),
      // The own commands resolve the steps as the kernel does.
      ok("copy_file", {{"src", at(tmp / "link/../s.txt")}, {"dest", at(tmp / "copy.txt")}}, nullptr),
      fails("cleanup_temp_dir", {{"dirPath", at(tmp / "link/../x")}},
            "Failed to cleanup temp dir: the parent directory of "),
  });
  // The content proves which file was read: the one in home, as the kernel resolves the path.
  EXPECT_EQ(read_file(tmp / "copy.txt"), "the home one");
  EXPECT_EQ(read_file(tmp / "s.txt"), "the temporary one");
  EXPECT_EQ(read_file(home / "s.txt"), "the home one");
  EXPECT_TRUE(fs::is_directory(tmp / "x"));
  EXPECT_TRUE(fs::is_directory(home / "x"));
  EXPECT_FALSE(fs::exists(tmp / "w.txt"));
  EXPECT_FALSE(fs::exists(home / "w.txt"));
  // Neither the link nor the directory behind it may be gone after the refused remove.
  EXPECT_TRUE(fs::is_symlink(tmp / "dlink"));
  EXPECT_TRUE(fs::is_directory(tmp / "target" / "sub"));
}

TEST_F(Plugins, FstatAndStat) {
  std::string note = at(home / "Desktop" / "note.txt");
  // The answers carry times the table cannot know: admitted is enough here.
  run({ok("plugin:fs|open", {{"path", note}}, 1), admitted("plugin:fs|fstat", {{"rid", 1}}),
       admitted("plugin:fs|stat", {{"path", note}}), admitted("plugin:fs|lstat", {{"path", note}}),
       fails("plugin:fs|stat", {{"path", at(tmp / "missing")}}, "No such file")});
}

TEST_F(Plugins, HttpScope) {
  // The host is taken from the same build setting as the scope rules, so the cases hold for
  // whatever host a build is given.
  auto host = ravlo::context::http_hosts().backend;
  std::string upper = host;
  // The cast to unsigned char is needed because toupper() is undefined for negative values, which
  // a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* refused = "url not allowed on the configured scope";
  // No live request is sent: fetch hands out an id, and the one fetch_send names an id already
  // cancelled. The four admitted calls get the ids 1 to 4, which the cases at the end use. The
  // scope compares the parsed URL and not its text: port 443 is the same as none for https, letter
  // case in the host does not count, and text before an @ is user information, so the real host is
  // what follows it. A line break in a header value would start a second header and is therefore
  // refused.
  run({
      ok("plugin:http|fetch", {{"url", "https://" + host + "/v1/any/path?q=1"}}, 1),
      ok("plugin:http|fetch", {{"url", "https://" + host + ":443/x"}}, 2),
      ok("plugin:http|fetch",
         {{"url", "https://" + upper + "/x"},
          {"method", "POST"},
          {"data", "{}"},
          {"headers", json::array({json::array({"Content-Type", "application/json"})})}},
         3),
      ok("plugin:http|fetch", {{"url", "https://" + host + "/a/../../b"}}, 4),
      fails("plugin:http|fetch", {{"url", "http://" + host + "/x"}}, refused),
      fails("plugin:http|fetch", {{"url", "https://" + host + ":8443/x"}}, refused),
      fails("plugin:http|fetch", {{"url", "https://" + host + ".evil.example/x"}}, refused),
      fails("plugin:http|fetch", {{"url", "https://" + host + "@evil.example/x"}}, refused),
      fails("plugin:http|fetch", {{"url", "https://user:pw@" + host + "/x"}}, refused),
      fails("plugin:http|fetch", {{"url", "https://evil.example/https://" + host + "/"}}, refused),
      fails("plugin:http|fetch", {{"url", "ftp://" + host + "/x"}}, refused),
      fails("plugin:http|fetch", {{"url", "not a url"}}, refused),
      fails("plugin:http|fetch",
            {{"url", "https://" + host + "/x"}, {"headers", json::array({json::array({"X-A", "b\r\nHost: evil"})})}},
            "malformed"),
      fails("plugin:http|fetch",
            {{"url", "https://" + host + "/x"}, {"headers", json::array({json::array({"HOST", "evil"})})}},
            "the Host header is set from the URL"),
      fails("plugin:http|fetch_read_body", {{"rid", 1}}, "no response yet"),
      ok("plugin:http|fetch_cancel", {{"rid", 1}}, nullptr),
      ok("plugin:http|fetch_cancel_body", {{"rid", 2}}, nullptr),
      fails("plugin:http|fetch_send", {{"rid", 2}}, "no open resource with id 2"),
      fails("plugin:http|fetch_cancel", {{"rid", 99}}, "no open resource with id 99"),
  });
}

TEST_F(Plugins, ProcessRulesAndOpener) {
  // A program is chosen by the name of its rule, in exact case, and not by its path. Execute
  // carries the scope with these rules while spawn is granted without one, so spawn passes the
  // gate and then finds no program, not even unzip. The unzip case is merely admitted, as its exit
  // code and messages come from the installed program. Process numbers mean children started here,
  // so 1 does not reach the system's first process. An address beginning with dashes could be read
  // as an option by the opener.
  run({
      admitted("plugin:shell|execute", {{"program", "unzip"}, {"args", {"-Z1", at(tmp / "none.zip")}}}),
      // The argument reaches the program as one argv element; no shell reads it.
      ok("plugin:shell|execute", {{"program", "xdg-open"}, {"args", {"a; touch " + at(tmp / "pwned"), "$(id)"}}},
         {{"code", 0}, {"signal", nullptr}, {"stdout", ""}, {"stderr", ""}}),
      fails("plugin:shell|execute", {{"program", "sh"}, {"args", {"-c", "id"}}}, "program not found"),
      fails("plugin:shell|execute", {{"program", "/usr/bin/unzip"}}, "program not found"),
      fails("plugin:shell|execute", {{"program", "Unzip"}}, "program not found"),
      fails("plugin:shell|spawn", {{"program", "unzip"}}, "program not found"),
      fails("plugin:shell|stdin_write", {{"pid", 1}, {"data", "x"}}, "no child process 1"),
      fails("plugin:shell|kill", {{"pid", 1}}, kNotAllowed),
      ok("plugin:shell|open", {{"path", "mailto:someone@example.com"}}, nullptr),
      fails("plugin:shell|open", {{"path", "file:///etc/passwd"}}, "not allowed to open"),
      fails("plugin:shell|open", {{"path", "/etc/passwd"}}, "not allowed to open"),
      fails("plugin:shell|open", {{"path", "javascript:alert(1)"}}, "not allowed to open"),
      fails("plugin:shell|open", {{"path", "--help"}}, "not allowed to open"),
  });
  // The file would exist if a shell had read the argument, since the text after the semicolon is a
  // command that creates it.
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST_F(Plugins, OpenerGetsTheAddressAsOneArgument) {
  // The space is the point of the test: had the address been split, the script would have written
  // two lines.
  run({ok("plugin:shell|execute", {{"program", "xdg-open"}, {"args", {"https://example.com/a b"}}},
          {{"code", 0}, {"signal", nullptr}, {"stdout", ""}, {"stderr", ""}})});
  EXPECT_EQ(read_file(root / "opened.txt"), "https://example.com/a b\n");
}

TEST_F(Plugins, PathGroup) {
  // The arguments are valid, so just the origin can be the reason for this refusal.
  Case remote = fails("plugin:path|join", {{"paths", {"/a"}}}, kNotAllowed);
  remote.origin = "https://example.com/";
  // These are text operations except for resolve_directory, which answers from the HOME and TMPDIR
  // that run() sets. No user-dirs file exists, so desktop and download fall back to the usual
  // names. The extension is given to basename with its dot but returned by extname without one,
  // and a name without an extension is an error, not an empty text. A plain string where a list is
  // expected is refused as well.
  run({
      ok("plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}, "/a/c/d"),
      ok("plugin:path|normalize", {{"path", "/a/./b//c/.."}}, "/a/b"),
      ok("plugin:path|basename", {{"path", "/x/y.tar.gz"}, {"ext", ".gz"}}, "y.tar"),
      ok("plugin:path|extname", {{"path", "/x/y.tar.gz"}}, "gz"),
      ok("plugin:path|dirname", {{"path", "/x/y"}}, "/x"),
      ok("plugin:path|is_absolute", {{"path", "x/y"}}, false),
      ok("plugin:path|resolve", {{"paths", {"/r", "../s"}}}, "/s"),
      ok("plugin:path|resolve_directory", {{"directory", "home"}}, at(home)),
      ok("plugin:path|resolve_directory", {{"directory", "temp"}}, at(tmp)),
      ok("plugin:path|resolve_directory", {{"directory", "desktop"}}, at(home / "Desktop")),
      ok("plugin:path|resolve_directory", {{"directory", "download"}, {"path", "x"}}, at(home / "Downloads" / "x")),
      fails("plugin:path|resolve_directory", {{"directory", "nowhere"}}, "unknown base directory"),
      fails("plugin:path|extname", {{"path", "/x/y"}}, "no extension"),
      fails("plugin:path|join", {{"paths", "/a"}}, "invalid args `paths`"),
      remote,
  });
}

TEST_F(Plugins, AppResourcesMenuAndTray) {
  // Three kinds of failure are kept apart here: a command the gate does not grant, one that is
  // granted but that this shell does not offer, such as menu|new, and an own command that passes
  // the gate but has no handler. A listener can be removed once, and the second attempt is an
  // error.
  run({
      ok("plugin:app|shell_version", {}, "1.0.9"),
      ok("plugin:app|version", {}, "1.0.9"),
      ok("plugin:app|name", {}, "Ravlo"),
      ok("plugin:app|identifier", {}, "com.brenik.ravlo"),
      ok("plugin:app|bundle_type", {}, nullptr),
      ok("plugin:app|register_listener", {{"event", "theme-changed"}}, nullptr),
      ok("plugin:app|remove_listener", {{"event", "theme-changed"}}, nullptr),
      fails("plugin:app|remove_listener", {{"event", "theme-changed"}}, "no application listener"),
      fails("plugin:app|app_hide", {}, kNotAllowed),
      fails("plugin:resources|close", {{"rid", 7}}, "no open resource with id 7"),
      fails("plugin:menu|new", {}, "plugin:menu|new is not available in this shell"),
      fails("plugin:tray|set_title", {{"title", "x"}}, "plugin:tray|set_title is not available in this shell"),
      // Own commands pass without a grant from our content and are refused from a remote page.
      fails("no_such_own_command", {}, "Command no_such_own_command not found"),
  });
}

TEST_F(Plugins, OwnCommandsFromARemotePageAreRefused) {
  Case remote = fails("copy_file", {{"source", "/a"}, {"destination", "/b"}}, "Command copy_file not allowed");
  remote.origin = "https://example.com/index.html";
  // The host merely begins with localhost, so a comparison by prefix would wrongly take this page
  // for our own content.
  Case lookalike = fails("copy_file", {{"source", "/a"}, {"destination", "/b"}}, "Command copy_file not allowed");
  lookalike.origin = "ravlo://localhost.evil.example/index.html";
  // The same command is admitted from local content without a grant, so the refusal comes from the
  // origin, before the handler looks at the arguments.
  run({remote, lookalike});
}

}  // namespace
