/*
 * Checks how the output of a child process is cut into lines and delivered as events. LineSplitter
 * is first driven alone through its cycle of draining lines, taking input space and committing
 * bytes. The process tests then put a file named ffmpeg in a temporary directory, point the
 * executable path there, spawn it and gather its events with the collect coroutine. That path must
 * be set before the command is built, because the program is looked up beside the running
 * executable.
 */
#include "shell/sidecar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sidecar_fixture.hpp"

using namespace ravlo;
using fixture::TempDir;
using shell::LineSplitter;
using shell::SidecarEvent;

namespace {

// Plays the part of a pipe reader, with one chunk for one read. Complete lines are drained before
// the next chunk goes in, and this order shapes the result: for "a\r" then "\nb" the first drain
// already returns "a\r", so the line feed becomes a line of its own.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto drain = [&] {
    while (auto line = splitter.next_line()) lines.emplace_back(line->begin(), line->end());
  };
  for (const auto& chunk : chunks) {
    drain();
    auto space = splitter.input_space();
    EXPECT_LE(chunk.size(), space.size());
    std::copy(chunk.begin(), chunk.end(), space.begin());
    splitter.commit(chunk.size());
  }
  drain();
  // What is left without a terminator still counts as a line; an empty rest gives none, so two
  // empty chunks produce no lines.
  if (auto rest = splitter.finish()) lines.emplace_back(rest->begin(), rest->end());
  return lines;
}

TEST(LineSplitter, LineFeedFirstThenCarriageReturnTerminatorKept) {
  // 16484 bytes, fed as two chunks of 8192 and one of 100 plus the line feed, so the splitter must
  // carry 16384 unterminated bytes over to the last chunk.
  const std::string long_line = std::string(8192, 'a') + std::string(8192, 'b') + std::string(100, 'c');
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\nb\n"}, {"a\n", "b\n"}},
      {{"frame=5\r\n"}, {"frame=5\r\n"}},
      // A line feed anywhere in the buffer wins over an earlier carriage return.
      {{"a\rb\r\nc\n"}, {"a\rb\r\n", "c\n"}},
      {{"a\r", "\nb"}, {"a\r", "\n", "b"}},
      {{"x\ry\rz"}, {"x\r", "y\r", "z"}},
      {{"ab", "c", "d\n"}, {"abcd\n"}},
      {{"ab", "c\rd"}, {"abc\r", "d"}},
      {{"\n\n\r"}, {"\n", "\n", "\r"}},
      {{"no terminator"}, {"no terminator"}},
      {{}, {}},
      {{"", ""}, {}},
      {{long_line.substr(0, 8192), long_line.substr(8192, 8192), long_line.substr(16384) + "\n"}, {long_line + "\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

struct Collected {
  std::vector<std::string> out, err, errors;
  std::vector<std::string> order;  // kind of each event, in arrival order
  std::optional<os::ExitStatus> status;
};

// Reads until the stream ends or stop_after events have arrived. The stream is taken by value, so
// it goes away with the coroutine; stopping early therefore abandons it, which one test relies on.
asio::awaitable<Collected> collect(shell::SidecarEvents events, std::size_t stop_after = SIZE_MAX) {
  Collected c;
  while (c.order.size() < stop_after) {
    auto event = co_await shell::next_sidecar_event(events);
    if (!event) break;
    if (auto* out = std::get_if<shell::SidecarStdout>(&*event)) {
      c.out.emplace_back(out->line.begin(), out->line.end());
      c.order.push_back("out");
    } else if (auto* err = std::get_if<shell::SidecarStderr>(&*event)) {
      c.err.emplace_back(err->line.begin(), err->line.end());
      c.order.push_back("err");
    } else if (auto* error = std::get_if<shell::SidecarError>(&*event)) {
      c.errors.push_back(error->text);
      c.order.push_back("error");
    } else {
      // std::get throws for any other alternative, so an unexpected kind of event cannot pass as
      // an exit.
      c.status = std::get<shell::SidecarTerminated>(*event).status;
      c.order.push_back("exit");
    }
  }
  co_return c;
}

class SidecarTest : public ::testing::Test {
 protected:
  // Blocks until the script's event stream has ended. The path override covers building and
  // spawning the command and is undone on return. The child handle stays in `spawned` until then,
  // so the script's standard input is open while it runs.
  Collected run_script(const std::string& body) {
    fixture::write_script(m_dir.path() / "ffmpeg", body);
    fixture::SidecarDirOverride override_dir(m_dir.path());
    auto command = shell::sidecar_command(m_app, "ffmpeg");
    EXPECT_TRUE(command) << command.error();
    // The argument with a space would arrive as two if the command went through a shell.
    command->arg("-y").arg("two words");
    auto spawned = shell::spawn_sidecar(std::move(*command));
    EXPECT_TRUE(spawned) << spawned.error();
    return fixture::run_to_end(m_app, collect(std::move(spawned->events)));
  }

  TempDir m_dir;
  shell::AppHandle m_app = shell::Runtime::create(4);
};

TEST_F(SidecarTest, DeliversLinesOfBothPipesThenTheTermination) {
  // The octal escapes are the bytes FF FE, which must arrive unrepaired. "three\rfour" is cut at
  // the carriage return because no line feed follows it.
  auto c = run_script(R"(printf 'one\ntwo\r\nthree\rfour'; printf '\377\376ok\re2\r' >&2)");
  EXPECT_EQ(c.out, (std::vector<std::string>{"one\n", "two\r\n", "three\r", "four"}));
  EXPECT_EQ(c.err, (std::vector<std::string>{"\xFF\xFEok\r", "e2\r"}));
  EXPECT_TRUE(c.errors.empty());
  ASSERT_TRUE(c.status);
  EXPECT_EQ(c.status->code, 0);
  EXPECT_EQ(c.order.back(), "exit");
  EXPECT_TRUE(fixture::no_children_left());
}

// A process ends with either an exit code or a signal, and the other field stays empty. `$$` is
// the shell itself, so the script kills the very process that is being waited for.
TEST_F(SidecarTest, PassesArgumentsAsWordsAndReportsHowTheProcessEnded) {
  struct Case {
    std::string body;
    std::optional<int> code, signal;
    std::string text;
  } cases[] = {
      {R"(printf '%s|' "$@"; exit 0)", 0, {}, "exit status: 0"},
      {"exit 1", 1, {}, "exit status: 1"},
      {"exit 255", 255, {}, "exit status: 255"},
      {"kill -9 $$", {}, 9, "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", {}, 15, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    auto collected = run_script(c.body);
    ASSERT_TRUE(collected.status) << c.body;
    EXPECT_EQ(collected.status->code, c.code) << c.body;
    EXPECT_EQ(collected.status->signal, c.signal) << c.body;
    EXPECT_EQ(collected.status->text(), c.text) << c.body;
    EXPECT_EQ(collected.order.back(), "exit") << c.body;
  }
  EXPECT_EQ(run_script(R"(printf '%s|' "$@")").out, (std::vector<std::string>{"-y|two words|"}));
}

// Far more lines than a pipe holds, on both pipes at once, while the reader takes one event at a
// time. Order is checked within standard output, not between the two pipes.
TEST_F(SidecarTest, LosesNoLineUnderBackPressure) {
  auto c = run_script("seq 1 50000; seq 1 2000 >&2");
  ASSERT_EQ(c.out.size(), 50000u);
  ASSERT_EQ(c.err.size(), 2000u);
  // ASSERT ends the loop at the first wrong line; one lost line would otherwise shift and fail the
  // whole remainder.
  for (std::size_t i = 0; i < c.out.size(); ++i) ASSERT_EQ(c.out[i], std::to_string(i + 1) + "\n");
  EXPECT_EQ(c.err.back(), "2000\n");
  EXPECT_EQ(c.order.back(), "exit");
}

// cat ends when its input is closed, so the echoed line shows that dropping the handle closed the
// pipe, and exit code 0 shows that the script was not killed.
TEST_F(SidecarTest, DroppingTheChildClosesStdinOnly) {
  fixture::write_script(m_dir.path() / "ffmpeg", "cat >/dev/null; echo stdin closed");
  fixture::SidecarDirOverride override_dir(m_dir.path());
  auto spawned = shell::spawn_sidecar(*shell::sidecar_command(m_app, "ffmpeg"));
  ASSERT_TRUE(spawned);
  // Moved out first so that the stream outlives the child handle dropped on the next line.
  auto events = std::move(spawned->events);
  { auto child = std::move(spawned->child); }
  auto c = fixture::run_to_end(m_app, collect(std::move(events)));
  EXPECT_EQ(c.out, (std::vector<std::string>{"stdin closed\n"}));
  ASSERT_TRUE(c.status);
  EXPECT_EQ(c.status->code, 0);
}

TEST_F(SidecarTest, AbandonedStreamStillReapsTheProcess) {
  fixture::write_script(m_dir.path() / "ffmpeg", "while :; do echo busy; done");
  fixture::SidecarDirOverride override_dir(m_dir.path());
  auto spawned = shell::spawn_sidecar(*shell::sidecar_command(m_app, "ffmpeg"));
  ASSERT_TRUE(spawned);
  auto c = fixture::run_to_end(m_app, collect(std::move(spawned->events), 3));
  EXPECT_EQ(c.out.size(), 3u);
  { auto child = std::move(spawned->child); }
  // The writer dies of the closed pipe; its exit is collected in the background.
  for (int i = 0; i < 1000 && !fixture::no_children_left(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fixture::no_children_left());
}

TEST_F(SidecarTest, CommandAndSpawnFailuresAreTexts) {
  {
    fixture::SidecarDirOverride override_dir(m_dir.path());
    auto missing = shell::spawn_sidecar(*shell::sidecar_command(m_app, "ffmpeg"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A file created by a stream has no execute permission, so the failure changes from "no such
    // file" to "permission denied".
    std::ofstream(m_dir.path() / "ffmpeg") << "not a program";
    auto not_executable = shell::spawn_sidecar(*shell::sidecar_command(m_app, "ffmpeg"));
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
  }
  // The root has no directory above it and a bare name has an empty parent; both must be refused.
  for (const char* exe : {"/", "ravlo"}) {
    os::set_executable_path_for_tests(exe);
    auto command = shell::sidecar_command(m_app, "ffmpeg");
    // Reset before the assertion, so that a failure does not leave the false path to later tests.
    os::set_executable_path_for_tests({});
    ASSERT_FALSE(command) << exe;
    EXPECT_EQ(command.error(), "current executable path has no parent") << exe;
  }
  auto beside = shell::sidecar_command(m_app, "ffmpeg");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->program, os::executable_path()->parent_path() / "ffmpeg");
}

}  // namespace
