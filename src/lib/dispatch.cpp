/*
 * Turns a named call from the page into one of the program's commands and sees that it gets
 * answered. The name is first mapped to an enum value; an unknown name returns to the shell with
 * its arguments released. Four commands move the call into a coroutine that answers later. The
 * four streaming commands run on the calling thread: a helper reads the arguments, the encoder
 * function does the work, and its result or error is sent as the reply.
 */
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "encoding/audio_track.hpp"
#include "encoding/one_shot.hpp"
#include "encoding/streaming.hpp"
#include "lib/commands.hpp"
#include "lib/utility.hpp"
#include "shell/args.hpp"
#include "shell/runtime.hpp"

namespace ravlo {

namespace {

// Null built in place: GCC 12 with sanitizers takes a moved-in empty variant for uninitialized.
inline Result<shell::ReplyValue> null_reply() {
  return Result<shell::ReplyValue>(std::in_place, std::in_place_type<std::monostate>);
}

// A new value needs a branch in select_command and a case in dispatch_command.
enum class Command {
  copy_file,
  send_frame,
  encode_video,
  precise_sleep,
  cleanup_temp_dir,
  start_streaming_encode,
  finish_streaming_encode,
  cancel_streaming_encode,
};

// The length decides the candidates, so a name costs one length test and at most two comparisons.
std::optional<Command> select_command(std::string_view name) {
  // The labels are the names' lengths, from 9 for copy_file to 23 for finish_streaming_encode. Two
  // names of equal length cannot have separate cases, since duplicate labels do not compile, so
  // they must share one as finish and cancel do.
  switch (name.size()) {
    case command_name::copy_file.size():
      // Equal length is not yet a match: "copy_text" also has 9 characters and ends at nullopt.
      if (name == command_name::copy_file) return Command::copy_file;
      return std::nullopt;
    case command_name::send_frame.size():
      if (name == command_name::send_frame) return Command::send_frame;
      return std::nullopt;
    case command_name::encode_video.size():
      if (name == command_name::encode_video) return Command::encode_video;
      return std::nullopt;
    case command_name::precise_sleep.size():
      if (name == command_name::precise_sleep) return Command::precise_sleep;
      return std::nullopt;
    case command_name::cleanup_temp_dir.size():
      if (name == command_name::cleanup_temp_dir) return Command::cleanup_temp_dir;
      return std::nullopt;
    case command_name::start_streaming_encode.size():
      if (name == command_name::start_streaming_encode) return Command::start_streaming_encode;
      return std::nullopt;
    case command_name::finish_streaming_encode.size():
      // Both names have 23 characters. If a rename changed one of them, the cancel comparison
      // could no longer be reached by its own name, so the build stops instead.
      static_assert(command_name::finish_streaming_encode.size() == command_name::cancel_streaming_encode.size());
      if (name == command_name::finish_streaming_encode) return Command::finish_streaming_encode;
      if (name == command_name::cancel_streaming_encode) return Command::cancel_streaming_encode;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The first argument that cannot be read ends the function with its error, so ffmpeg is never
// started from a partly read request. Optional fields left empty get their defaults in
// encoding::start_streaming_encode.
Result<std::string> run_start_streaming_encode(const shell::CommandCall& call) {
  constexpr std::string_view name = command_name::start_streaming_encode;
  encoding::StreamingStart start;
  start.output_path = TRY(shell::read_string_arg(call, name, "outputPath"));
  start.width = TRY(shell::read_u32_arg(call, name, "width"));
  start.height = TRY(shell::read_u32_arg(call, name, "height"));
  start.fps = TRY(shell::read_u32_arg(call, name, "fps"));
  start.total_frames = TRY(shell::read_u32_arg(call, name, "totalFrames"));
  start.format = TRY(shell::read_optional_string_arg(call, name, "format"));
  start.use_hw = TRY(shell::read_optional_bool_arg(call, name, "useHw"));
  start.audio_tracks = TRY(encoding::read_audio_tracks_arg(call, name, "audioTracks"));
  start.input_width = TRY(shell::read_optional_u32_arg(call, name, "inputWidth"));
  start.input_height = TRY(shell::read_optional_u32_arg(call, name, "inputHeight"));
  return encoding::start_streaming_encode(std::move(start));
}

Result<float> run_send_frame(shell::CommandCall& call) {
  constexpr std::string_view name = command_name::send_frame;
  std::string encoder_id = TRY(shell::read_string_arg(call, name, "encoderId"));
  // The pixel data is moved onwards, not copied, since a single frame can be several megabytes.
  shell::Bytes frame_data = TRY(shell::read_bytes_arg(call, name, "frameData"));
  return encoding::send_frame(std::move(encoder_id), std::move(frame_data));
}

// Shared by finish and cancel, which differ only in the body they run. The name goes to the
// argument reader, and the body is not called when the id cannot be read.
template <class Body>
Result<void> run_with_encoder_id(const shell::CommandCall& call, std::string_view name, Body body) {
  std::string encoder_id = TRY(shell::read_string_arg(call, name, "encoderId"));
  return body(std::move(encoder_id));
}

// Answers a body's result: a value as itself, void as null.
template <class T>
void answer(shell::CommandCall& call, Result<T> result) {
  // Errors leave first, so the code below may take the value without checking again.
  if (!result) {
    shell::respond_to_call(call, make_error(std::move(result.error())));
    return;
  }
  // Result<void> has no value to move out, so the choice must be made at compile time; a plain if
  // would still have to compile the other branch. An encoder id or a progress float takes the
  // second branch.
  if constexpr (std::is_void_v<T>) {
    shell::respond_to_call(call, null_reply());
  } else {
    shell::respond_to_call(call, shell::ReplyValue(std::move(*result)));
  }
}

}  // namespace

bool dispatch_command(shell::CommandCall& call) {
  const auto command = select_command(call.name);
  if (!command) {
    // Not ours: release what the call holds and leave the answer to the shell.
    call.args = shell::CallArgs();
    call.access.reset();
    return false;
  }
  // The task takes the whole call, handle included: keep our own reference to start it with.
  const shell::AppHandle app = call.app;
  // The first four cases give the call away, so nothing after them may read it. The last four pass
  // it by reference: the helper finishes before answer starts, and the call is still there to
  // reply to. Finishing an encode therefore keeps this thread until ffmpeg has exited.
  switch (*command) {
    case Command::precise_sleep:
      shell::start_async_task(app, precise_sleep_task(std::move(call)));
      return true;
    case Command::copy_file:
      shell::start_async_task(app, copy_file_task(std::move(call)));
      return true;
    case Command::cleanup_temp_dir:
      shell::start_async_task(app, cleanup_temp_dir_task(std::move(call)));
      return true;
    case Command::encode_video:
      shell::start_async_task(app, encoding::encode_video_task(std::move(call)));
      return true;
    case Command::start_streaming_encode:
      answer(call, run_start_streaming_encode(call));
      return true;
    case Command::send_frame:
      answer(call, run_send_frame(call));
      return true;
    case Command::finish_streaming_encode:
      // The encoder function itself is the body, and its void success reaches the page as null.
      answer(call, run_with_encoder_id(call, command_name::finish_streaming_encode, encoding::finish_streaming_encode));
      return true;
    case Command::cancel_streaming_encode:
      answer(call, run_with_encoder_id(call, command_name::cancel_streaming_encode, encoding::cancel_streaming_encode));
      return true;
  }
  // Each current enum value returns inside the switch, so only a value without a case would get
  // here, and it would be reported as not handled.
  return false;
}

}  // namespace ravlo
