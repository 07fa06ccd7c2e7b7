// Faults under load through the call driver: eight streamed exports at once from eight threads,
// with cancels, ffmpeg children killed, output folders removed and wrong-sized frames mixed in.
// Every call must be answered, no child left behind, no descriptor leaked, and every export that
// reported success must be a valid file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/process.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using ravlo::testing::bin_dir;

// Children of `parent` whose command name is ffmpeg, running or not yet reaped.
std::vector<pid_t> ffmpeg_children(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the directories with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    // A process may end between the listing and the open. The line then stays empty, no
    // parentheses are found and the entry is skipped.
    std::getline(in, stat);
    // The command name may contain spaces and parentheses, so it runs from the first "(" to the
    // last ")". For "123 (ffmpeg) S 45 ..." that gives ffmpeg, and the scan after it reads state S
    // and parent 45.
    auto close = stat.rfind(')');
    auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && comm == "ffmpeg") found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// Each entry in /proc/<pid>/fd is one open descriptor of that process. Iterating throws if the
// process is gone, so the driver must be running or at least unreaped.
std::size_t open_fds(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd"))
    ++count;
  return count;
}

// One long-lived driver, written to from many threads; answers are matched to calls by id.
class Driver {
 public:
  explicit Driver(const fs::path& tmp) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The error stream is inherited rather than piped, since nothing here would drain it and a
    // full pipe would block the driver.
    auto spawned =
        ravlo::os::spawn_process(bin_dir() / "ravlo-call", {(bin_dir() / "ravlo-call").string()},
                                 {ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Inherit});
    if (!spawned) throw std::runtime_error(spawned.error());
    m_process = std::move(*spawned);
    // Started last, because the reader uses the process's output pipe at once.
    m_reader = std::thread([this] { read_answers(); });
  }
  // Closing the input is what lets the driver end; its output then closes, the reader sees the end
  // of the stream and the join returns.
  ~Driver() {
    close_input();
    if (m_reader.joinable()) m_reader.join();
  }

  pid_t pid() const { return m_process.pid(); }

  int send(const std::string& cmd, json args) {
    // Held for the whole line, not for each write, so lines from different threads cannot mix. The
    // same lock guards the next id.
    std::lock_guard lock(m_write);
    int id = m_next_id++;
    std::string line = json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    // A pipe may take only part of a long line. A full frame is 32 * 24 * 4 = 3072 numbers, at
    // least 6 KB as text, which is more than the 4096 bytes Linux writes to a pipe in one piece.
    for (std::size_t done = 0; done < line.size();) {
      ssize_t n = ::write(m_process.stdin_pipe().get(), line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the driver's input closed");
      done += static_cast<std::size_t>(n);
    }
    return id;
  }

  // The answer to call `id`; an empty object when none came in a long while (a hang).
  json await(int id) {
    std::unique_lock lock(m_answers_mutex);
    // The condition is tested before sleeping, so an answer that came in before this call is found
    // too. The end of the output also wakes the waiters, so a driver that has died does not cost
    // each of them the full 120 s.
    m_answered.wait_for(lock, 120s, [&] { return m_answers.contains(id) || m_eof; });
    // Returned as a copy made under the lock. The empty object has neither "ok" nor "err", and
    // run_export counts exactly that as unanswered.
    auto it = m_answers.find(id);
    return it == m_answers.end() ? json::object() : it->second;
  }

  json call(const std::string& cmd, json args) { return await(send(cmd, std::move(args))); }

  void close_input() {
    // Keeps the pipe from being closed in the middle of another thread's line. After exits_cleanly
    // the destructor comes through here a second time.
    std::lock_guard lock(m_write);
    m_process.stdin_pipe().reset();
  }

  // Whether the driver ended by itself with status 0 within a generous bound.
  bool exits_cleanly() {
    close_input();
    // 600 polls 100 ms apart give about 60 s. After that the driver is killed and reaped, and the
    // result is false.
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      pid_t got = ::waitpid(pid(), &status, WNOHANG);
      if (got == pid()) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      std::this_thread::sleep_for(100ms);
    }
    (void)m_process.kill();
    (void)m_process.wait();
    return false;
  }

 private:
  void read_answers() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(m_process.stdout_pipe().get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // One read may hold several lines or part of one; an incomplete tail stays in the buffer for
      // the next read. The erase is in the loop's step so that it also runs after the continue
      // below, which would otherwise find the same line for ever.
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
        // Exceptions are turned off, so text that is not JSON gives a discarded value, which is
        // not an object and is skipped.
        auto line = json::parse(buffer.substr(0, end), nullptr, false);
        if (!line.is_object() || !line.contains("id") || !line["id"].is_number_integer()) continue;
        std::lock_guard lock(m_answers_mutex);
        m_answers[line["id"].get<int>()] = line;
        m_answered.notify_all();
      }
    }
    // The flag is set under the mutex so that a waiter cannot test it, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(m_answers_mutex);
    m_eof = true;
    m_answered.notify_all();
  }

  ravlo::os::Process m_process;
  std::mutex m_write;
  int m_next_id = 1;
  // Guards m_answers and m_eof, which the reader writes and the calling threads read. Writing has
  // its own mutex, so a sender blocked on a full pipe does not hold up the answers.
  std::mutex m_answers_mutex;
  std::condition_variable m_answered;
  std::map<int, json> m_answers;
  bool m_eof = false;
  std::thread m_reader;
};

// ffprobe prints the type of the first video stream on a line of its own. A file it cannot read,
// or one without video, yields no such line and so false.
bool valid_video(const fs::path& file) {
  std::istringstream types(
      ravlo::testing::capture_output(bin_dir() / "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=codec_type", "-of", "csv=p=0", file.string()}));
  for (std::string line; std::getline(types, line);) {
    if (line == "video") return true;
  }
  return false;
}

// Atomic because eight export threads and the killer update them at once. finished includes
// exports whose folder was removed, while valid counts only files that were probed, so valid is at
// most finished.
struct Counts {
  std::atomic<int> exports{0}, finished{0}, valid{0}, cancels{0}, removed_dirs{0}, wrong_frames{0}, calls{0},
      unanswered{0}, kills{0}, refused_starts{0};
};

constexpr int k_width = 32, k_height = 24, k_frames = 24;

json frame(std::size_t bytes, int shade) {
  // A vector of int becomes a JSON array of numbers, one per byte; the mask keeps each within 0 to
  // 255.
  return json(std::vector<int>(bytes, shade & 0xff));
}

// One export: start, frames with faults mixed in, then finish (or a cancel part way).
void run_export(Driver& driver, const fs::path& dir, unsigned seed, Counts& counts) {
  // The faults drawn for a given seed repeat from run to run, though the moments at which threads
  // and kills meet do not.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> roll(0, 99);
  fs::create_directories(dir);
  const fs::path output = dir / "out.mp4";
  // Wraps the calls made in this function, so that every one is counted and a missing answer is
  // noticed without ending the export.
  auto answered = [&](const json& answer) {
    ++counts.calls;
    if (!answer.contains("ok") && !answer.contains("err")) ++counts.unanswered;
    return answer;
  };
  auto started = answered(driver.call("start_streaming_encode", {{"outputPath", output.string()},
                                                                 {"width", k_width},
                                                                 {"height", k_height},
                                                                 {"fps", 12},
                                                                 {"totalFrames", k_frames},
                                                                 {"format", "mp4"},
                                                                 {"useHw", false}}));
  // A start fails when the killer hits the ffmpeg version probe; that is an answer too.
  if (!started.contains("ok")) {
    ++counts.refused_starts;
    return;
  }
  ++counts.exports;
  const json id = started["ok"];
  bool removed = false;
  for (int i = 0; i < k_frames; ++i) {
    int r = roll(rng);
    // One roll from 0 to 99 per frame picks the fault: 0 and 1 cancel and end the export, 2 and 3
    // remove the folder, 90 to 99 send a wrong-sized frame first. The ranges do not overlap, so
    // one frame meets at most one fault.
    if (r < 2) {
      ++counts.cancels;
      answered(driver.call("cancel_streaming_encode", {{"encoderId", id}}));
      return;
    }
    if (r < 4 && !removed) {
      ++counts.removed_dirs;
      removed = true;
      // The encoder may be writing into the folder meanwhile, so a failed removal is ignored
      // rather than thrown. Frames go on being sent afterwards.
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
    if (r >= 90) {
      ++counts.wrong_frames;
      // 32 * 4 + 1 = 129 bytes instead of 3072. An error is the right answer whether the encoder
      // is still alive or already killed, so it can be asserted; the proper frame follows.
      auto wrong = answered(driver.call("send_frame", {{"encoderId", id}, {"frameData", frame(k_width * 4 + 1, i)}}));
      EXPECT_TRUE(wrong.contains("err")) << wrong.dump();
    }
    // Success is not required here, because the child may have been killed or the folder removed;
    // only an answer is.
    answered(driver.call("send_frame",
                         {{"encoderId", id}, {"frameData", frame(std::size_t{k_width} * k_height * 4, i * 10)}}));
  }
  auto finished = answered(driver.call("finish_streaming_encode", {{"encoderId", id}}));
  if (!finished.contains("ok")) return;
  ++counts.finished;
  // A reported success with its folder in place is a playable file.
  if (!removed) {
    EXPECT_TRUE(valid_video(output)) << output;
    if (valid_video(output)) ++counts.valid;
  }
}

TEST(Load, StreamedExportsSurviveCancelsKillsAndRemovedFolders) {
  ravlo::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "tmp");

  Counts counts;
  // Lives outside the block so that the result can be checked after the driver has been destroyed.
  bool exited = false;
  {
    Driver driver(root / "tmp");
    // One plain call first, so that what the driver opens once for good is open before the count.
    ASSERT_TRUE(driver.call("precise_sleep", {{"ms", 1}}).contains("ok"));
    // The baseline for all rounds: each round has to come back to exactly this number, so a slow
    // leak cannot hide.
    const std::size_t start_fds = open_fds(driver.pid());

    constexpr int rounds = 4, parallel = 8;
    for (int round = 0; round < rounds; ++round) {
      std::atomic<bool> running{true};
      std::thread killer([&] {
        std::mt19937 rng(1000 + round);
        std::uniform_int_distribution<int> pause_ms(20, 200);
        int kills_this_round = 0;
        // At most two kills a round leave other exports a chance to finish. The flag also ends the
        // loop when no child turns up.
        while (running && kills_this_round < 2) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
          auto children = ffmpeg_children(driver.pid());
          if (children.empty()) continue;
          // The child may have been reaped since it was listed; the signal then fails and is not
          // counted.
          if (::kill(children[rng() % children.size()], SIGKILL) == 0) {
            ++counts.kills;
            ++kills_this_round;
          }
        }
      });
      {
        // The jthreads join when this block closes, so all eight exports are over before the
        // killer is told to stop and the leftovers are counted.
        std::vector<std::jthread> workers;
        for (int w = 0; w < parallel; ++w)
          workers.emplace_back([&, w] {
            // round * 8 + w gives the seeds 0 to 31, each used once, and each export has its own
            // folder, so removing one cannot harm another.
            run_export(driver, root / ("round" + std::to_string(round)) / ("export" + std::to_string(w)),
                       static_cast<unsigned>(round * parallel + w), counts);
          });
      }
      running = false;
      killer.join();

      // The driver reaps its children shortly after they end.
      std::vector<pid_t> left;
      for (int i = 0; i < 50; ++i) {
        left = ffmpeg_children(driver.pid());
        if (left.empty()) break;
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_TRUE(left.empty()) << left.size() << " ffmpeg children left after round " << round;
      std::size_t fds = 0;
      // Descriptors may close a little after the children are gone, so the count gets up to 5 s to
      // settle before it is compared.
      for (int i = 0; i < 50; ++i) {
        fds = open_fds(driver.pid());
        if (fds == start_fds) break;
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(fds, start_fds) << "descriptors after round " << round;
    }
    exited = driver.exits_cleanly();
  }
  EXPECT_TRUE(exited) << "the driver did not end by itself after its input closed";
  EXPECT_EQ(counts.unanswered.load(), 0);
  // Guards against an empty pass: if every start were refused, the other checks would hold without
  // any export having run.
  EXPECT_GT(counts.exports.load(), 0);
  std::printf(
      "load: %d starts refused, %d exports, %d finished (%d checked valid), %d cancels, %d ffmpeg kills, "
      "%d folders removed, %d wrong-sized frames, %d calls, %d unanswered\n",
      counts.refused_starts.load(), counts.exports.load(), counts.finished.load(), counts.valid.load(),
      counts.cancels.load(), counts.kills.load(), counts.removed_dirs.load(), counts.wrong_frames.load(),
      counts.calls.load(), counts.unanswered.load());
}

}  // namespace
