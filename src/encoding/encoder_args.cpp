/*
 * Builds ffmpeg argument lists from a format name, sizes and a hardware flag, without starting
 * anything or keeping state. One entry point gives only the filter and codec part; the other also
 * describes the raw RGBA frames on standard input and the audio tracks. Both share the helpers for
 * scaling, GIF palettes and colour tags, and both treat a format other than "gif" and "webm" as
 * H.264. Order matters throughout, because ffmpeg applies options to the input or output that
 * follows them.
 */
#include "encoding/encoder_args.hpp"

#include <fmt/format.h>

#include <limits>

namespace ravlo::encoding {

namespace {

using Args = std::vector<std::string>;

// Rounds an odd size up to even. The largest 32-bit size has no even successor in 32 bits, so it
// rounds down to the largest even one instead.
std::uint32_t even_size(std::uint32_t size) {
  if (size == std::numeric_limits<std::uint32_t>::max()) return size - 1;
  // 1919 becomes 1920, while 1080 and 0 stay as they are. The yuv420p formats used below store
  // colour at half size, so they need even sides.
  return size + (size % 2);
}

std::string scale_text(std::uint32_t width, std::uint32_t height) {
  return fmt::format("scale={}:{}:flags=bicubic", even_size(width), even_size(height));
}

// Lists tagged BT.709 must also convert with it: the scaler's default matrix is BT.601, which a
// player honouring the tags shows with shifted colours.
std::string bt709_scale_text(std::uint32_t width, std::uint32_t height) {
  return scale_text(width, height) + ":out_color_matrix=bt709:out_range=tv";
}

// A GIF holds at most 256 colours, so the stream is split: one copy yields the palette, the other
// is drawn with it. Both happen in one ffmpeg run, without a palette file.
std::string gif_filter_text(const std::string& scale) {
  return scale +
         ",fps=15,split[s0][s1];[s0]palettegen=max_colors=256:stats_mode=diff[p];[s1][p]paletteuse=dither="
         "floyd_steinberg";
}

void append(Args& args, std::initializer_list<const char*> items) {
  for (const char* item : items) args.emplace_back(item);
}

// The tags only label the stream and convert nothing, so they belong with bt709_scale_text.
void append_colour_tags(Args& args) {
  append(args, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
}

void append_gif(Args& args, const std::string& scale) {
  args.emplace_back("-vf");
  args.push_back(gif_filter_text(scale));
  // A loop count of 0 repeats the GIF without end.
  append(args, {"-loop", "0"});
}

}  // namespace

std::vector<std::string> get_encoder_args(std::string_view format, std::uint32_t width, std::uint32_t height,
                                          bool use_hw) {
  const std::string scale = scale_text(width, height);
  Args args;
  args.reserve(24);
  if (format == "gif") {
    append_gif(args, scale);
    return args;
  }
  // One flag picks both the converting filter and the tags at the end, so the two cannot disagree.
  // Software "mp4" gets both; "mov", "webm" and hardware encoding get neither.
  const bool tagged = !use_hw && format != "webm" && format != "mov";
  args.emplace_back("-vf");
  args.push_back(tagged ? bt709_scale_text(width, height) : scale);
  if (format == "webm") {
    // With VP9, a bit rate of 0 leaves the quality to -crf alone.
    append(args,
           {"-c:v",          "libvpx-vp9", "-crf",          "24", "-b:v",           "0",    "-pix_fmt",  "yuv420p",
            "-row-mt",       "1",          "-threads",      "0",  "-deadline",      "good", "-cpu-used", "4",
            "-tile-columns", "2",          "-auto-alt-ref", "1",  "-lag-in-frames", "25"});
    return args;
  }
  if (use_hw) {
    append(args, {"-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-q:v", "70", "-tag:v", "avc1", "-movflags",
                  "+faststart"});
    return args;
  }
  append(args, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "fast", "-crf", "21", "-tag:v", "avc1",
                "-movflags", "+faststart"});
  if (tagged) append_colour_tags(args);
  return args;
}

std::vector<std::string> get_streaming_encoder_args(std::string_view format, std::uint32_t input_width,
                                                    std::uint32_t input_height, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t fps, bool use_hw,
                                                    std::vector<AudioTrack> audio_tracks) {
  const std::string scale = scale_text(width, height);
  const std::size_t n = audio_tracks.size();
  Args args;
  // 15 items describe the video input and its mapping, each track adds 2, the audio output takes
  // 5, and the longest codec list, webm, takes 24 with its filter.
  args.reserve(15 + 2 * n + 5 + 24);

  append(args, {"-y", "-f", "rawvideo", "-vcodec", "rawvideo", "-pix_fmt", "rgba", "-s"});
  // Raw video has no header, so ffmpeg learns the frame size and rate only from these options,
  // which must precede their -i.
  args.push_back(fmt::format("{}x{}", input_width, input_height));
  args.emplace_back("-r");
  args.push_back(fmt::format("{}", fps));
  append(args, {"-i", "pipe:0"});

  // The pipe is input 0, so the tracks become inputs 1 to n in list order. Only the paths are
  // moved out; the delays are still read below.
  for (auto& track : audio_tracks) {
    args.emplace_back("-i");
    args.push_back(std::move(track.path));
  }

  append(args, {"-map", "0:v:0"});

  // The audio is padded with silence without end and the output ends with its shortest stream,
  // so the file ends with the video: a longer track is cut there, a shorter one cannot shorten it.
  if (n == 1 && audio_tracks[0].delay_ms == 0) {
    append(args, {"-map", "1:a:0", "-af", "apad", "-shortest"});
  } else if (n >= 1) {
    std::string graph;
    // Delays of 0 and 250 give "[1:a]adelay=0|0[a1];[2:a]adelay=250|250[a2];", then
    // "[a1][a2]amix=inputs=2…". The delay is written twice because adelay takes one value per
    // channel.
    for (std::size_t i = 1; i <= n; ++i) {
      const std::uint64_t delay = audio_tracks[i - 1].delay_ms;
      fmt::format_to(std::back_inserter(graph), "[{}:a]adelay={}|{}[a{}];", i, delay, delay, i);
    }
    for (std::size_t i = 1; i <= n; ++i) fmt::format_to(std::back_inserter(graph), "[a{}]", i);
    fmt::format_to(std::back_inserter(graph), "amix=inputs={}:duration=first,apad[aout]", n);
    args.emplace_back("-filter_complex");
    args.push_back(std::move(graph));
    append(args, {"-map", "[aout]", "-shortest"});
  }

  if (format == "gif") {
    append_gif(args, scale);
    return args;
  }
  if (format == "webm") {
    args.emplace_back("-vf");
    args.push_back(scale);
    append(args, {"-c:v",          "libvpx-vp9", "-crf",          "18", "-b:v",           "0", "-pix_fmt", "yuva420p",
                  "-deadline",     "good",       "-cpu-used",     "2",  "-row-mt",        "1", "-threads", "0",
                  "-tile-columns", "2",          "-auto-alt-ref", "1",  "-lag-in-frames", "25"});
    return args;
  }
  // Unlike the one-shot list, this one converts and tags for hardware encoding and "mov" too.
  args.emplace_back("-vf");
  args.push_back(bt709_scale_text(width, height));
  if (use_hw) {
    append(args, {"-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-q:v", "75", "-tag:v", "avc1", "-movflags",
                  "+faststart"});
  } else {
    append(args, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "medium", "-crf", "20", "-tag:v", "avc1",
                  "-movflags", "+faststart", "-threads", "0"});
  }
  append_colour_tags(args);
  return args;
}

}  // namespace ravlo::encoding
