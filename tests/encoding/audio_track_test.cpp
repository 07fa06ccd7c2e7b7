/*
 * Checks how a JSON list of audio tracks is read, refused and printed. A table feeds parsed JSON
 * to audio_tracks_from_json and compares either the tracks or the exact error text. The same
 * reader is then exercised as a command argument through read_audio_tracks_arg, which puts the
 * command and key in front of that text. Messages are compared word for word, so a change of
 * wording has to be made here too.
 */
#include "encoding/audio_track.hpp"

#include <gtest/gtest.h>

#include "shell/call_args_impl.hpp"

using ravlo::encoding::audio_tracks_from_json;
using ravlo::encoding::AudioTrack;
using ravlo::encoding::debug_text;
using ravlo::encoding::read_audio_tracks_arg;

namespace {

// An empty error marks a case that must succeed; otherwise tracks is not looked at.
struct ReadCase {
  const char* json;
  std::vector<AudioTrack> tracks;  // expected when error is empty
  const char* error = "";
};

// The refusals fix which problem is reported when there are several. In ["a",-3,"x"] the bad delay
// is named before the wrong length, and an empty object is missing path, not delay_ms. For
// {"path":1,"delay_ms":"x"} the delay is named first, in line with the sorted keys of
// nlohmann::json.
TEST(AudioTracks, ReadsBothFormsAndRefusesWithTheFirstFailure) {
  // The number cases sit on the edges of u64: 18446744073709551615 is the largest value, and one
  // more is parsed as floating point and so refused as a wrong type. 5e2 is refused likewise,
  // although it is a whole number. A repeated key keeps its last value.
  const ReadCase cases[] = {
      {R"([])", {}},
      {R"([{"path":"a.mp3","delay_ms":250}])", {{"a.mp3", 250}}},
      {R"([{"delay_ms":250,"path":"a.mp3"}])", {{"a.mp3", 250}}},
      {R"([["a.mp3",250]])", {{"a.mp3", 250}}},
      {R"([{"path":"a","delay_ms":1,"x":{"deep":[1,2]},"Path":5,"delayMs":"no"}])", {{"a", 1}}},
      {R"([{"path":"first","path":"last","delay_ms":0}])", {{"last", 0}}},
      {R"([["",0],{"path":"b","delay_ms":18446744073709551615}])", {{"", 0}, {"b", 18446744073709551615ull}}},
      {R"([["file:///x y.wav",7]])", {{"file:///x y.wav", 7}}},
      // Refusals, in the order the reader meets them.
      {R"({"path":"a","delay_ms":0})", {}, "invalid type: map, expected a sequence"},
      {R"("a.mp3")", {}, "invalid type: string \"a.mp3\", expected a sequence"},
      {R"(["a.mp3"])", {}, "invalid type: string \"a.mp3\", expected struct AudioTrack"},
      {R"([null])", {}, "invalid type: null, expected struct AudioTrack"},
      {R"([7])", {}, "invalid type: integer `7`, expected struct AudioTrack"},
      {R"([{}])", {}, "missing field `path`"},
      {R"([{"delay_ms":5}])", {}, "missing field `path`"},
      {R"([{"path":"a"}])", {}, "missing field `delay_ms`"},
      {R"([{"path":1,"delay_ms":"x"}])", {}, "invalid type: string \"x\", expected u64"},
      {R"([{"path":true,"delay_ms":0}])", {}, "invalid type: boolean `true`, expected a string"},
      {R"([{"path":"a","delay_ms":-1}])", {}, "invalid value: integer `-1`, expected u64"},
      {R"([{"path":"a","delay_ms":1.5}])", {}, "invalid type: floating point `1.5`, expected u64"},
      {R"([{"path":"a","delay_ms":5e2}])", {}, "invalid type: floating point `500.0`, expected u64"},
      {R"([{"path":"a","delay_ms":18446744073709551616}])",
       {},
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"([{"path":"a","delay_ms":[]}])", {}, "invalid type: sequence, expected u64"},
      {R"([[]])", {}, "invalid length 0, expected struct AudioTrack with 2 elements"},
      {R"([[1]])", {}, "invalid type: integer `1`, expected a string"},
      {R"([["a"]])", {}, "invalid length 1, expected struct AudioTrack with 2 elements"},
      {R"([["a",-3,"x"]])", {}, "invalid value: integer `-3`, expected u64"},
      {R"([["a",3,"x"]])", {}, "invalid length 3, expected fewer elements in array"},
      {R"([["a",3,null,null]])", {}, "invalid length 4, expected fewer elements in array"},
      {R"([["ok",1],["bad"]])", {}, "invalid length 1, expected struct AudioTrack with 2 elements"},
  };
  for (const auto& c : cases) {
    auto result = audio_tracks_from_json(nlohmann::json::parse(c.json));
    // The string_view compares the text; error is a plain pointer.
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(result) << c.json << ": " << result.error();
      EXPECT_EQ(*result, c.tracks) << c.json;
    } else {
      ASSERT_FALSE(result) << c.json;
      EXPECT_EQ(result.error(), c.error) << c.json;
    }
  }
}

// The parse result is used without a check, so json must be text that CallArgs::parse accepts.
ravlo::shell::CommandCall call_with(std::string json) {
  ravlo::shell::CommandCall call;
  call.args = std::move(*ravlo::shell::CallArgs::parse(std::move(json)));
  return call;
}

TEST(AudioTracks, ArgumentIsOptionalAndItsErrorsNameCommandAndKey) {
  // A missing key and an explicit null both succeed with no list.
  for (const char* json : {R"({})", R"({"audioTracks":null})"}) {
    auto call = call_with(json);
    auto result = read_audio_tracks_arg(call, "start_streaming_encode", "audioTracks");
    ASSERT_TRUE(result) << json;
    EXPECT_FALSE(result->has_value()) << json;
  }

  auto empty = call_with(R"({"audioTracks":[]})");
  auto empty_result = read_audio_tracks_arg(empty, "start_streaming_encode", "audioTracks");
  // Two layers are tested: the read succeeded, and a list was given. An empty list is therefore
  // distinct from null.
  ASSERT_TRUE(empty_result && empty_result->has_value());
  EXPECT_TRUE((*empty_result)->empty());

  auto bad = call_with(R"({"audioTracks":[{"path":"a","delay_ms":-1}]})");
  auto bad_result = read_audio_tracks_arg(bad, "start_streaming_encode", "audioTracks");
  ASSERT_FALSE(bad_result);
  // After the prefix comes the same text that the table above expects for a delay of -1.
  EXPECT_EQ(bad_result.error(),
            "invalid args `audioTracks` for command `start_streaming_encode`: invalid value: integer `-1`, expected "
            "u64");
}

TEST(AudioTracks, DebugTextQuotesPaths) {
  EXPECT_EQ(debug_text(AudioTrack{"/m/a.mp3", 250}), R"(AudioTrack { path: "/m/a.mp3", delay_ms: 250 })");
  // Double quotes, backslashes, tabs and newlines are escaped, while the apostrophe stays as it
  // is.
  EXPECT_EQ(debug_text(AudioTrack{"it's \"x\"\\\t\n", 0}), R"(AudioTrack { path: "it's \"x\"\\\t\n", delay_ms: 0 })");
  EXPECT_EQ(debug_text(std::vector<AudioTrack>{}), "[]");
  EXPECT_EQ(debug_text(std::vector<AudioTrack>{{"a", 1}, {"b", 18446744073709551615ull}}),
            R"([AudioTrack { path: "a", delay_ms: 1 }, AudioTrack { path: "b", delay_ms: 18446744073709551615 }])");
}

}  // namespace
