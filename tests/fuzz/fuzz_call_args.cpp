// Any bytes as a call's arguments: parsed, then read the way each command of the table reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/audio_track.hpp"
#include "lib/commands.hpp"
#include "shell/args.hpp"
#include "shell/call.hpp"

namespace {

using ravlo::shell::CommandCall;
namespace cn = ravlo::command_name;

// Each command's reads, without running the command.
void read_all(CommandCall& call) {
  using namespace ravlo::shell;
  (void)read_u64_arg(call, cn::precise_sleep, "ms");
  (void)read_string_arg(call, cn::copy_file, "src");
  (void)read_string_arg(call, cn::copy_file, "dest");
  (void)read_string_arg(call, cn::cleanup_temp_dir, "dirPath");
  (void)read_string_arg(call, cn::encode_video, "framesDir");
  (void)read_string_arg(call, cn::encode_video, "outputPath");
  (void)read_optional_u32_arg(call, cn::encode_video, "fps");
  (void)read_optional_string_arg(call, cn::encode_video, "format");
  (void)read_optional_u32_arg(call, cn::encode_video, "width");
  (void)read_optional_u32_arg(call, cn::encode_video, "height");
  (void)read_optional_bool_arg(call, cn::encode_video, "useHw");
  (void)read_string_arg(call, cn::start_streaming_encode, "outputPath");
  // These four go through the required reader, while `fps`, `width` and `height` of encode_video
  // go through the optional one, so both readers meet the same key names.
  for (const char* key : {"width", "height", "fps", "totalFrames"})
    (void)read_u32_arg(call, cn::start_streaming_encode, key);
  (void)read_optional_string_arg(call, cn::start_streaming_encode, "format");
  (void)read_optional_bool_arg(call, cn::start_streaming_encode, "useHw");
  (void)ravlo::encoding::read_audio_tracks_arg(call, cn::start_streaming_encode, "audioTracks");
  (void)read_optional_u32_arg(call, cn::start_streaming_encode, "inputWidth");
  (void)read_optional_u32_arg(call, cn::start_streaming_encode, "inputHeight");
  (void)read_string_arg(call, cn::finish_streaming_encode, "encoderId");
  (void)read_string_arg(call, cn::cancel_streaming_encode, "encoderId");
  (void)read_string_arg(call, cn::send_frame, "encoderId");
  // Last: it may move the scanned list out of the call.
  (void)read_bytes_arg(call, cn::send_frame, "frameData");
  (void)read_bytes_arg(call, cn::send_frame, "frameData");
}

}  // namespace

// Runs each input through up to two forms of CallArgs, parsed text and raw body, with the same
// sequence of reads. No result is compared, so a problem shows only as a crash, an abort or a
// sanitizer report. Each form gets its own call, because the byte reads at the end of read_all may
// take data out of it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built with an explicit size, since the input may hold NUL bytes and has no terminator. The
  // copy lives until the function returns, past the last read.
  std::string text(reinterpret_cast<const char*>(data), size);
  // Text that does not parse is an ordinary outcome: it skips this half, and the raw half below
  // still runs.
  auto args = ravlo::shell::CallArgs::parse(text);
  if (args) {
    CommandCall call;
    call.args = std::move(*args);
    read_all(call);
  }
  // The same bytes as a raw body.
  CommandCall raw;
  // No parse step can reject the input here, so even an empty one reaches the readers, and those
  // for strings and numbers meet a raw body too.
  raw.args = ravlo::shell::CallArgs::from_bytes(ravlo::shell::Bytes(data, data + size));
  read_all(raw);
  return 0;
}
