/*
 * Encodes video from frames that arrive one call at a time, with one ffmpeg child per encoder.
 * Starting spawns ffmpeg, gives its stderr to a detached reader and its stdin to a writer thread
 * behind a bounded queue, and files the encoder under a new id. Each frame is then looked up by
 * id, checked for size and queued. Finishing or cancelling takes the entry out of the registry,
 * ends the writer and only then deals with the process: finishing waits for it, cancelling kills
 * it. Both threads leave their errors in a shared LastError, from which the failure messages are
 * built.
 */
#include "encoding/streaming.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "encoding/encoder_args.hpp"
#include "encoding/encoder_log.hpp"
#include "encoding/encoder_threads.hpp"
#include "encoding/locate_ffmpeg.hpp"
#include "shell/channel.hpp"
#include "shell/log.hpp"
#include "shell/os.hpp"
#include "shell/process.hpp"
#include "shell/thread.hpp"

namespace ravlo::encoding {

namespace {

// The bound limits memory: a 1920x1080 RGBA frame takes 8,294,400 bytes, so a full queue holds
// about 498 MB per encoder.
constexpr std::size_t k_queue_capacity = 60;
// How long a failure waits for ffmpeg's last diagnostic line (bounded: a pipe could stay open).
constexpr std::chrono::seconds k_drain_limit{2};

// Shared apart from the registry entry, so send_frame can count a frame after it has released the
// registry lock, even if the entry has been removed meanwhile.
struct FramesSent {
  std::mutex mutex;
  std::uint32_t count = 0;
};

// The optional members are emptied as the encoder shuts down. The input size is that of the
// incoming frames, not of the output video.
struct StreamingEncoder {
  std::optional<os::Process> process;
  std::optional<shell::Sender<FrameMessage>> frame_sender;
  std::optional<shell::JoinHandle<Result<void>>> writer_thread;
  std::shared_ptr<FramesSent> frames_sent;
  std::shared_ptr<LastError> last_error;
  std::filesystem::path log_path;
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
  std::uint32_t total_frames = 0;
};

// The mutex guards the map and its entries. Neither encoder thread takes it, so the writer can be
// joined while it is held.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, StreamingEncoder> encoders;
};

// Created on first use, never destroyed: detached threads may outlive static destruction.
Registry& ENCODERS() {
  static Registry* registry = new Registry;
  return *registry;
}

// A child nobody else will wait for is reaped in the background, so it does not linger as a zombie.
void reap_in_background(os::Process process) {
  if (process.pid() < 0) return;
  shell::start_detached_thread([process = std::move(process)]() mutable { (void)process.wait(); });
}

// Success means that the path resolves to something; the file is not opened.
Result<void> file_accessible(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return make_error(os::error_text(errno));
  return {};
}

std::vector<AudioTrack> accessible_tracks(std::optional<std::vector<AudioTrack>> tracks) {
  std::vector<AudioTrack> kept;
  if (!tracks) return kept;
  constexpr std::string_view k_file_scheme = "file://";
  for (AudioTrack& track : *tracks) {
    if (track.path.starts_with(k_file_scheme)) track.path.erase(0, k_file_scheme.size());
    auto accessible = file_accessible(track.path);
    if (!accessible) {
      log::lib().warn("[StreamEncode] Audio path not accessible, skipping: {} ({})", track.path, accessible.error());
      continue;
    }
    kept.push_back(std::move(track));
  }
  return kept;
}

// The separators set the shape: " (" and ")" give "head (cause) (log: path)", while ": " and an
// empty close give "head: cause (log: path)". Without a cause only the log path follows the head.
std::string with_last_error(std::string_view head, const std::optional<std::string>& last_error,
                            std::string_view separator_open, std::string_view separator_close,
                            const std::filesystem::path& log_path) {
  if (!last_error) return fmt::format("{} (log: {})", head, log_path.string());
  return fmt::format("{}{}{}{} (log: {})", head, separator_open, *last_error, separator_close, log_path.string());
}

}  // namespace

// Counts up from the clock until an id is free: a second start at millisecond 1000 gets
// "encoder_1001" if "encoder_1000" is still registered.
std::string free_encoder_id(std::uint64_t ms, const std::function<bool(std::string_view)>& taken) {
  for (;; ++ms) {
    std::string id = fmt::format("encoder_{}", ms);
    if (!taken(id)) return id;
  }
}

Result<std::string> start_streaming_encode(StreamingStart start) {
  const std::string format = start.format.value_or("mp4");
  const bool use_hw = start.use_hw.value_or(true);
  // Without an input size the frames are taken to have the requested output size, unrounded even
  // when odd. send_frame checks against these same values.
  const std::uint32_t input_width = start.input_width.value_or(start.width);
  const std::uint32_t input_height = start.input_height.value_or(start.height);

  std::vector<AudioTrack> tracks = accessible_tracks(std::move(start.audio_tracks));

  const std::filesystem::path ffmpeg = TRY(locate_ffmpeg());

  // The tracks are passed as a copy, because the callee moves the paths out and the log line below
  // still needs them.
  std::vector<std::string> args = get_streaming_encoder_args(format, input_width, input_height, start.width,
                                                             start.height, start.fps, use_hw, tracks);
  // ffmpeg applies the preceding options to this output, so the path has to come last.
  args.push_back(start.output_path);

  std::filesystem::path log_path = ffmpeg_log_path();

  const std::string start_line = start_log_line(tracks, ffmpeg, args);
  append_ffmpeg_log(log_path, start_line);
  log::lib().info("{}", start_line);

  // Standard output is discarded, as nothing here reads it and a full pipe would stall ffmpeg.
  auto spawned = os::spawn_process(ffmpeg, args, {os::Stdio::Pipe, os::Stdio::Null, os::Stdio::Pipe});
  if (!spawned) return make_error("Failed to spawn ffmpeg: " + spawned.error());
  os::Process process = std::move(*spawned);

  os::Fd stdin_pipe = std::move(process.stdin_pipe());
  // From here on a child is running, so each early return must hand it over for reaping.
  if (!stdin_pipe) {
    reap_in_background(std::move(process));
    return make_error("Failed to get ffmpeg stdin");
  }
  os::Fd stderr_pipe = std::move(process.stderr_pipe());
  if (!stderr_pipe) {
    reap_in_background(std::move(process));
    return make_error("Failed to get ffmpeg stderr");
  }

  auto last_error = std::make_shared<LastError>();

  // Reading starts before any frame is sent, so ffmpeg cannot block on a full stderr pipe. Nobody
  // joins this thread, so it owns its pipe and path and shares last_error.
  shell::start_detached_thread([pipe = std::move(stderr_pipe), log = log_path, last_error]() mutable {
    stderr_reader(std::move(pipe), std::move(log), std::move(last_error));
  });

  auto [sender, receiver] = shell::bounded_channel<FrameMessage>(k_queue_capacity);

  // Unlike the reader, the writer is joinable: finishing needs its result and must know that stdin
  // is closed.
  auto writer = shell::JoinHandle<Result<void>>::start(
      [frames = std::move(receiver), log = log_path, pipe = std::move(stdin_pipe), last_error]() mutable {
        return frame_writer(std::move(frames), std::move(log), std::move(pipe), std::move(last_error));
      });

  StreamingEncoder entry;
  entry.process = std::move(process);
  entry.frame_sender = std::move(sender);
  entry.writer_thread = std::move(writer);
  entry.frames_sent = std::make_shared<FramesSent>();
  entry.last_error = std::move(last_error);
  entry.log_path = std::move(log_path);
  entry.input_width = input_width;
  entry.input_height = input_height;
  entry.total_frames = start.total_frames;

  std::string id;
  {
    Registry& registry = ENCODERS();
    // Choosing the id and inserting the entry share one lock; otherwise two starts could pick the
    // same id and the second entry would not be inserted.
    std::lock_guard lock(registry.mutex);
    id = free_encoder_id(os::unix_time_ms(), [&](std::string_view candidate) {
      return registry.encoders.contains(std::string(candidate));
    });
    registry.encoders.emplace(id, std::move(entry));
  }
  log::lib().info("[StreamEncode] Encoder started: {}", id);
  return id;
}

Result<float> send_frame(std::string encoder_id, std::vector<std::uint8_t> frame_data) {
  shell::Sender<FrameMessage> sender;
  std::shared_ptr<FramesSent> frames_sent;
  std::shared_ptr<LastError> last_error;
  std::uint32_t total_frames = 0;
  std::filesystem::path log_path;
  // 128 bits hold the true size of any 32-bit input size, so no wrapped product can match a frame.
  unsigned __int128 expected = 0;
  {
    Registry& registry = ENCODERS();
    std::lock_guard lock(registry.mutex);
    auto found = registry.encoders.find(encoder_id);
    if (found == registry.encoders.end()) return make_error("Encoder not found: " + encoder_id);
    StreamingEncoder& entry = found->second;
    if (!entry.frame_sender) return make_error("Encoder closed");
    // Everything needed is copied out under the lock, so the send below runs without it and does
    // not hold up calls for other encoders.
    sender = *entry.frame_sender;
    frames_sent = entry.frames_sent;
    last_error = entry.last_error;
    total_frames = entry.total_frames;
    log_path = entry.log_path;
    expected = static_cast<unsigned __int128>(entry.input_width) * entry.input_height * 4;
  }

  // Raw video has no frame boundaries, so one frame of the wrong size would shift all the frames
  // after it.
  if (frame_data.size() != expected) {
    return make_error(fmt::format("Invalid frame data size: expected {}, got {}", expected, frame_data.size()));
  }

  if (!sender.send(FrameMessage(std::move(frame_data)))) {
    // The writer has ended, so ffmpeg has gone or is going: its last line says why.
    last_error->wait_drained(k_drain_limit);
    return make_error(
        with_last_error("Failed to send frame to worker thread", last_error->cause(), ": ", "", log_path));
  }
  // This copy keeps the queue open, and cancelling relies on the queue closing to end the writer.
  sender.reset();

  std::lock_guard lock(frames_sent->mutex);
  ++frames_sent->count;
  // Counts frames queued, not encoded: the 30th of 120 returns 0.25. More frames than announced
  // give values above 1.
  return static_cast<float>(frames_sent->count) / static_cast<float>(total_frames);
}

Result<void> finish_streaming_encode(std::string encoder_id) {
  Registry& registry = ENCODERS();
  std::lock_guard lock(registry.mutex);
  // The entry leaves the registry first, so the id is gone even if a later step fails, and a
  // second finish reports it as not found.
  auto node = registry.encoders.extract(encoder_id);
  if (node.empty()) return make_error("Encoder not found: " + encoder_id);
  StreamingEncoder& entry = node.mapped();

  // The end marker follows the frames already queued, so they are written first. It also stops the
  // writer while a send_frame call still holds a sender.
  if (entry.frame_sender) {
    (void)entry.frame_sender->send(FrameMessage());
    entry.frame_sender.reset();
  }

  // The writer closes stdin as it ends, which tells ffmpeg that the input is complete. Waiting for
  // the process before this join could block forever.
  if (entry.writer_thread) {
    auto joined = entry.writer_thread->join();
    entry.writer_thread.reset();
    // The outer result tells whether the thread itself failed, the inner one whether writing did.
    // Either way ffmpeg is reaped in the background, so the error is not held up by its exit.
    if (!joined || !*joined) {
      if (entry.process) reap_in_background(std::move(*entry.process));
      if (!joined) return make_error("Worker thread panicked");
      entry.last_error->wait_drained(k_drain_limit);
      // Takes ffmpeg's own line rather than the latest error, which could be the writer's text
      // that already forms the head.
      return make_error(with_last_error(joined->error(), entry.last_error->ffmpeg_line(), " (", ")", entry.log_path));
    }
  }

  if (entry.process) {
    auto status = entry.process->wait();
    entry.process.reset();
    if (!status) return make_error("Failed to wait for ffmpeg: " + status.error());
    if (!status->success()) {
      // ffmpeg has exited, so its error output ends at once; let the reader take the last line.
      entry.last_error->wait_drained(k_drain_limit);
      return make_error(with_last_error("ffmpeg exited with status: " + status->text(), entry.last_error->get(), " (",
                                        ")", entry.log_path));
    }
  }

  std::uint32_t count = 0;
  {
    std::lock_guard count_lock(entry.frames_sent->mutex);
    count = entry.frames_sent->count;
  }
  log::lib().info("[StreamEncode] Encoder finished: {} ({} frames)", encoder_id, count);
  return {};
}

Result<void> cancel_streaming_encode(std::string encoder_id) {
  Registry& registry = ENCODERS();
  std::lock_guard lock(registry.mutex);
  auto node = registry.encoders.extract(encoder_id);
  // An unknown id counts as success, so cancelling after a finish is no error.
  if (node.empty()) return {};
  StreamingEncoder& entry = node.mapped();

  // No end marker is sent here; dropping the sender closes the queue, and that ends the writer.
  entry.frame_sender.reset();
  if (entry.writer_thread) {
    (void)entry.writer_thread->join();
    entry.writer_thread.reset();
  }
  // The exit is awaited in the background, so cancelling does not wait for the killed process.
  if (entry.process) {
    (void)entry.process->kill();
    reap_in_background(std::move(*entry.process));
    entry.process.reset();
  }
  log::lib().info("[StreamEncode] Encoder cancelled: {}", encoder_id);
  return {};
}

}  // namespace ravlo::encoding
