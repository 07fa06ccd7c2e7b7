/*
 * Pins, entry by entry, the ffmpeg argument lists that get_encoder_args and
 * get_streaming_encoder_args return; no encoder is run. Small builders give the expected list for
 * a codec and path, and the tests mostly compare whole lists, so a changed value or a swapped
 * order fails. A streaming list is built from three stretches in fixed order: the raw video input,
 * the audio inputs with their mapping, and the codec part that begins at "-vf". The last test
 * spells one full list out by hand, independent of the builders.
 */
#include "encoding/encoder_args.hpp"

#include <gtest/gtest.h>

using ravlo::encoding::AudioTrack;
using ravlo::encoding::get_encoder_args;
using ravlo::encoding::get_streaming_encoder_args;
using Args = std::vector<std::string>;

namespace {

// Starts with a comma because it is glued to the scale text, making one filter graph in a single
// argument. The scaled picture is split in two: one copy yields the palette, the other is drawn
// with it.
const std::string k_gif_tail =
    ",fps=15,split[s0][s1];[s0]palettegen=max_colors=256:stats_mode=diff[p];[s1][p]paletteuse=dither=floyd_steinberg";

// Keeps the order of the parts, which matters because the lists are compared element by element.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// These six entries label the output's colours; they convert nothing. The conversion is asked for
// in the scale text, so a list that has one needs the other, or players would decode with the
// wrong matrix.
const Args k_colour_tags = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
// Lists tagged BT.709 convert with it too, into limited range.
const std::string k_bt709 = ":out_color_matrix=bt709:out_range=tv";

// Carries neither the BT.709 scale options nor the tags, unlike the streaming hardware list, and
// uses quality 70 where that one uses 75.
Args one_shot_hw(const std::string& scale) {
  return {"-vf", scale,    "-c:v", "h264_videotoolbox", "-pix_fmt",  "yuv420p", "-q:v",
          "70",  "-tag:v", "avc1", "-movflags",         "+faststart"};
}
// The bare form is what "mov" expects; the other software H.264 outputs add the colour parts
// through one_shot_tagged.
Args one_shot_sw(const std::string& scale) {
  return {"-vf",  scale,  "-c:v", "libx264", "-pix_fmt", "yuv420p",   "-preset",
          "fast", "-crf", "21",   "-tag:v",  "avc1",     "-movflags", "+faststart"};
}
Args one_shot_tagged(const std::string& scale) {
  return concat({one_shot_sw(scale + k_bt709), k_colour_tags});
}
// The zero bitrate goes with -crf: libvpx-vp9 then aims at constant quality without a bitrate cap.
Args one_shot_webm(const std::string& scale) {
  return {"-vf",       scale,     "-c:v",          "libvpx-vp9", "-crf",          "24", "-b:v",           "0",
          "-pix_fmt",  "yuv420p", "-row-mt",       "1",          "-threads",      "0",  "-deadline",      "good",
          "-cpu-used", "4",       "-tile-columns", "2",          "-auto-alt-ref", "1",  "-lag-in-frames", "25"};
}
// Shared by the one-shot and streaming tests. A loop count of 0 makes the GIF repeat forever.
Args gif(const std::string& scale) {
  return {"-vf", scale + k_gif_tail, "-loop", "0"};
}

// The hardware flag changes the list for H.264 outputs but not for "webm" or "gif". Empty and
// unknown formats such as "mkv" fall back to H.264 and get the same list as "mp4".
TEST(EncoderArgs, OneShotListPerFormatAndHardwareFlag) {
  const std::string s = "scale=1080:1080:flags=bicubic";
  struct Case {
    std::string format;
    bool use_hw;
    Args expected;
  } cases[] = {
      {"mp4", true, one_shot_hw(s)},
      {"mp4", false, one_shot_tagged(s)},
      {"", false, one_shot_tagged(s)},
      {"mkv", true, one_shot_hw(s)},
      {"mov", true, one_shot_hw(s)},
      {"mov", false, one_shot_sw(s)},
      // Formats are compared exactly: other letter cases are plain H.264 outputs.
      {"MOV", false, one_shot_tagged(s)},
      {"Mov", true, one_shot_hw(s)},
      {"GIF", false, one_shot_tagged(s)},
      {"WEBM", true, one_shot_hw(s)},
      {"webm", true, one_shot_webm(s)},
      {"webm", false, one_shot_webm(s)},
      {"gif", true, gif(s)},
      {"gif", false, gif(s)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_encoder_args(c.format, 1080, 1080, c.use_hw), c.expected) << c.format << " hw=" << c.use_hw;
  }
  // Literal totals, so an entry lost from both a builder and the real list is noticed: 14 software
  // entries plus 6 colour tags make 20, while "mov" stays at 14.
  EXPECT_EQ(get_encoder_args("mp4", 1080, 1080, false).size(), 20u);
  EXPECT_EQ(get_encoder_args("mov", 1080, 1080, false).size(), 14u);
}

// Odd sizes go up to the next even number, since yuv420p halves the chroma in both directions:
// 1081 becomes 1082 and 3 becomes 4. The largest 32-bit value has no even number above it, so
// 4294967295 goes down to 4294967294 instead of wrapping to 0. Zero stays zero.
TEST(EncoderArgs, ScaleTextMakesTheOutputSizeEven) {
  struct Case {
    std::uint32_t width, height;
    std::string scale;
  } cases[] = {
      {1081, 1080, "scale=1082:1080:flags=bicubic"},
      {1, 3, "scale=2:4:flags=bicubic"},
      {0, 0, "scale=0:0:flags=bicubic"},
      {4294967294u, 4294967293u, "scale=4294967294:4294967294:flags=bicubic"},
      {4294967295u, 4294967295u, "scale=4294967294:4294967294:flags=bicubic"},
  };
  for (const auto& c : cases) {
    // Entry 1 is the value of "-vf", which opens a one-shot list.
    EXPECT_EQ(get_encoder_args("mp4", c.width, c.height, true)[1], c.scale);
    EXPECT_EQ(get_encoder_args("mp4", c.width, c.height, false)[1], c.scale + k_bt709);
    EXPECT_EQ(get_encoder_args("gif", c.width, c.height, true)[1], c.scale + k_gif_tail);
    // The 7x9 source differs from each output size here, so a scale text taken from the wrong pair
    // would fail.
    auto streaming = get_streaming_encoder_args("webm", 7, 9, c.width, c.height, 30, false, {});
    // Entries 0 to 12 describe the raw input, 13 and 14 map the video, 15 is "-vf" and 16 its
    // value. WebM adds nothing to the scale text, so the match is exact.
    EXPECT_EQ(streaming[16], c.scale);
  }
}

// Raw video has no header, so pixel format, size and rate must be given, and before "-i": ffmpeg
// applies options to the input that follows them.
Args raw_input(const std::string& size, const std::string& fps) {
  return {"-y", "-f", "rawvideo", "-vcodec", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", fps, "-i", "pipe:0"};
}
Args streaming_hw(const std::string& scale) {
  return concat({{"-vf", scale + k_bt709, "-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-q:v", "75", "-tag:v",
                  "avc1", "-movflags", "+faststart"},
                 k_colour_tags});
}
// Also expected for streamed "mov", which is tagged here although its one-shot software list is
// not.
Args streaming_sw(const std::string& scale) {
  return concat({{"-vf", scale + k_bt709, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "medium", "-crf", "20",
                  "-tag:v", "avc1", "-movflags", "+faststart", "-threads", "0"},
                 k_colour_tags});
}
// Asks for yuva420p, which keeps the alpha channel; the one-shot WebM list uses yuv420p and drops
// it.
Args streaming_webm(const std::string& scale) {
  return {"-vf",      scale,      "-c:v",          "libvpx-vp9", "-crf",          "18", "-b:v",           "0",
          "-pix_fmt", "yuva420p", "-deadline",     "good",       "-cpu-used",     "2",  "-row-mt",        "1",
          "-threads", "0",        "-tile-columns", "2",          "-auto-alt-ref", "1",  "-lag-in-frames", "25"};
}

// The odd source size 1081x721 must reach the raw input unrounded, because it sets how many bytes
// ffmpeg reads per frame. Rounding to 1082x722 belongs to the scale step alone.
TEST(EncoderArgs, StreamingCodecPartPerFormat) {
  const std::string s = "scale=1082:722:flags=bicubic";
  const Args head = concat({raw_input("1081x721", "24"), {"-map", "0:v:0"}});
  struct Case {
    std::string format;
    bool use_hw;
    Args codec;
  } cases[] = {
      {"mp4", true, streaming_hw(s)},     {"mp4", false, streaming_sw(s)}, {"mov", true, streaming_hw(s)},
      {"mov", false, streaming_sw(s)},    {"GIF", false, streaming_sw(s)}, {"webm", true, streaming_webm(s)},
      {"webm", false, streaming_webm(s)}, {"gif", true, gif(s)},           {"gif", false, gif(s)},
  };
  for (const auto& c : cases) {
    auto args = get_streaming_encoder_args(c.format, 1081, 721, 1081, 721, 24, c.use_hw, {});
    EXPECT_EQ(args, concat({head, c.codec})) << c.format << " hw=" << c.use_hw;
  }
}

// Input 0 is the video, so the first track is input 1. One track without delay takes the short
// "-af apad" form; a delay or a second track needs the filter graph, where even a zero delay is
// written out as adelay=0|0. Paths are passed as they are, and delays print in full up to the
// largest 64-bit value.
TEST(EncoderArgs, StreamingAudioInputsAndMix) {
  struct Case {
    const char* name;
    std::vector<AudioTrack> tracks;
    Args audio;  // everything between "pipe:0" and "-vf"
  } cases[] = {
      {"none", {}, {"-map", "0:v:0"}},
      // Audio is padded with silence and the output ends with the video.
      {"one undelayed", {{"a.mp3", 0}}, {"-i", "a.mp3", "-map", "0:v:0", "-map", "1:a:0", "-af", "apad", "-shortest"}},
      {"one delayed",
       {{"a.mp3", 250}},
       {"-i", "a.mp3", "-map", "0:v:0", "-filter_complex",
        "[1:a]adelay=250|250[a1];[a1]amix=inputs=1:duration=first,apad[aout]", "-map", "[aout]", "-shortest"}},
      {"two undelayed",
       {{"a", 0}, {"b", 0}},
       {"-i", "a", "-i", "b", "-map", "0:v:0", "-filter_complex",
        "[1:a]adelay=0|0[a1];[2:a]adelay=0|0[a2];[a1][a2]amix=inputs=2:duration=first,apad[aout]", "-map", "[aout]",
        "-shortest"}},
      {"big delay, odd paths",
       {{"-x y 'é\".wav", 4294967296ull}, {"[1:a]", 18446744073709551615ull}},
       {"-i", "-x y 'é\".wav", "-i", "[1:a]", "-map", "0:v:0", "-filter_complex",
        "[1:a]adelay=4294967296|4294967296[a1];[2:a]adelay=18446744073709551615|18446744073709551615[a2];[a1][a2]"
        "amix=inputs=2:duration=first,apad[aout]",
        "-map", "[aout]", "-shortest"}},
  };
  for (const auto& c : cases) {
    for (const char* format : {"mp4", "gif"}) {
      auto args = get_streaming_encoder_args(format, 64, 48, 64, 48, 30, false, c.tracks);
      // Skips the 13 raw input entries and stops at the first "-vf". This works while no track
      // path is itself "-vf"; if the codec part were absent, the slice would run to the end and
      // the comparison would fail.
      Args middle(args.begin() + 13, std::find(args.begin() + 13, args.end(), std::string("-vf")));
      EXPECT_EQ(middle, c.audio) << c.name << " " << format;
      // Adding tracks must leave the video input description unchanged.
      EXPECT_EQ(Args(args.begin(), args.begin() + 13), raw_input("64x48", "30"));
    }
  }
}

TEST(EncoderArgs, StreamingWorkedExample) {
  const Args expected = {"-y",
                         "-f",
                         "rawvideo",
                         "-vcodec",
                         "rawvideo",
                         "-pix_fmt",
                         "rgba",
                         "-s",
                         "1920x1080",
                         "-r",
                         "30",
                         "-i",
                         "pipe:0",
                         "-i",
                         "/music/one.mp3",
                         "-i",
                         "/music/two.m4a",
                         "-map",
                         "0:v:0",
                         "-filter_complex",
                         "[1:a]adelay=0|0[a1];[2:a]adelay=500|500[a2];[a1][a2]amix=inputs=2:duration=first,apad[aout]",
                         "-map",
                         "[aout]",
                         "-shortest",
                         "-vf",
                         "scale=1082:1080:flags=bicubic:out_color_matrix=bt709:out_range=tv",
                         "-c:v",
                         "h264_videotoolbox",
                         "-pix_fmt",
                         "yuv420p",
                         "-q:v",
                         "75",
                         "-tag:v",
                         "avc1",
                         "-movflags",
                         "+faststart",
                         "-color_primaries",
                         "bt709",
                         "-color_trc",
                         "bt709",
                         "-colorspace",
                         "bt709"};
  // Guards the hand-written list itself: 13 input entries, 4 for the two tracks, 7 for mapping and
  // mixing, 12 for the codec and 6 colour tags make 42.
  ASSERT_EQ(expected.size(), 42u);
  const std::vector<AudioTrack> tracks = {{"/music/one.mp3", 0}, {"/music/two.m4a", 500}};
  EXPECT_EQ(get_streaming_encoder_args("mp4", 1920, 1080, 1081, 1080, 30, true, tracks), expected);
  // Pure: a second call gives the same list, and the caller's tracks are untouched.
  EXPECT_EQ(get_streaming_encoder_args("mp4", 1920, 1080, 1081, 1080, 30, true, tracks), expected);
  EXPECT_EQ(tracks[0].path, "/music/one.mp3");
}

}  // namespace
