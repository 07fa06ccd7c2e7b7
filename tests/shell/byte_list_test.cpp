// The byte-list scanner against the reference reader: random arrays of well- and ill-formed
// numbers, separators and other values, small and large enough to take every reading road.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "shell/args.hpp"
#include "shell/json_index.hpp"
#include "shell/json_text.hpp"

namespace {

using namespace ravlo::shell;

// What reading `frameData` must give, from the whole text parsed by the reference reader.
// Empty optional: the text is not JSON.
struct Expected {
  // False means the reference reader refused the text. The other two fields then carry nothing,
  // and check stops after comparing this one.
  bool json = false;
  std::string error;  // empty: success
  Bytes bytes;
};

// Gives one of three outcomes: json stays false for text that does not parse, error is set for a
// list that cannot be read as bytes, or bytes holds the list. For a repeated key the library keeps
// the last value, which is the rule the reader under test follows too.
Expected reference(const std::string& text) {
  Expected expected;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return expected;
  }
  expected.json = true;
  // Needs an object that holds frameData. On a non-const value this operator adds a null member
  // for a missing key and throws for an array or a scalar, and this line is outside the try block,
  // so texts given to check must have the key or not be JSON.
  const auto& list = value["frameData"];
  auto fail = [&](std::string cause) {
    expected.error = "invalid args `frameData` for command `send_frame`: " + cause;
  };
  if (!list.is_array()) {
    fail("invalid type: " + ravlo::json_text::describe_unexpected(list) + ", expected a sequence");
    return expected;
  }
  for (const auto& element : list) {
    // The second half exists for -0 alone: the library stores it as a signed integer, so the
    // unsigned test misses it, though its value is 0. Then -1 fails both halves, and so does 256,
    // which is unsigned but above 255.
    bool in_range = (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) ||
                    (element.is_number_integer() && element.get<std::int64_t>() == 0);
    if (in_range) {
      expected.bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
      continue;
    }
    // is_number_integer holds for signed and unsigned values, so 256 and -1 give "invalid value".
    // 1.5 and 1e2 are floating point, as is 99999999999999999999, which does not fit 64 bits, so
    // these give "invalid type".
    fail((element.is_number_integer() ? "invalid value: " : "invalid type: ") +
         ravlo::json_text::describe_unexpected(element) + ", expected u8");
    // Reading ends at the first bad element, and the bytes gathered before it are dropped, so a
    // failed outcome carries an error and no partial list.
    expected.bytes.clear();
    return expected;
  }
  return expected;
}

// Compares in three steps: whether the text parses, whether the read succeeds, then the bytes or
// the exact error. A failed ASSERT returns only from this function, so the loops that call it go
// on with their next text. Messages show the first 300 characters, because some texts are
// megabytes long.
void check(const std::string& text) {
  auto expected = reference(text);
  auto args = CallArgs::parse(text);
  ASSERT_EQ(args.has_value(), expected.json) << text.substr(0, 300);
  if (!args) return;
  CommandCall call;
  call.args = std::move(*args);
  auto bytes = read_bytes_arg(call, "send_frame", "frameData");
  if (expected.error.empty()) {
    ASSERT_TRUE(bytes) << bytes.error() << "\n" << text.substr(0, 300);
    ASSERT_EQ(*bytes, expected.bytes) << text.substr(0, 300);
  } else {
    ASSERT_FALSE(bytes) << text.substr(0, 300);
    ASSERT_EQ(bytes.error(), expected.error) << text.substr(0, 300);
  }
}

const char* const good_tokens[] = {"0", "1", "9", "10", "99", "100", "199", "200", "249", "250", "255", "-0", "7"};
// Two kinds are mixed on purpose. Some are valid JSON but no byte, such as 1.0, true or [1,2], and
// test the error text; others, such as 01, .5 or nul, make the whole text invalid. The token "a,b"
// holds a comma that separates nothing, and 2" opens a string that runs on over the following
// elements.
const char* const bad_tokens[] = {"256",
                                  "999",
                                  "1000",
                                  "-1",
                                  "01",
                                  "00",
                                  "1.0",
                                  "1e2",
                                  "1E2",
                                  "0e0",
                                  "-",
                                  "+1",
                                  ".5",
                                  "1.",
                                  "2555",
                                  "1e",
                                  "0x1",
                                  "true",
                                  "null",
                                  "\"7\"",
                                  "[]",
                                  "{}",
                                  "[1,2]",
                                  "{\"a\":1}",
                                  "99999999999999999999",
                                  "-99999999999999999999",
                                  "1.5",
                                  "25.5",
                                  "1e-2",
                                  "nul",
                                  "",
                                  "\"a,b\"",
                                  "2\"",
                                  "255a"};
// A draw from here still gives a plain comma 6 times in 13. Four entries only add whitespace. The
// last three double the comma or leave it out, and the empty one joins neighbours: 1 and 2 become
// the valid 12, but 25 and 6 become 256.
const char* const separators[] = {",", ",", ",", ",", ",", ",", ", ", " ,", ",\n", "\t,\r", ",,", " ", ""};

// The rates are chances per element and per gap. The drawn numbers are at least 0 and below 1, so
// a rate of 0.0 switches its choice off. The encoderId member comes first so that the list is not
// met at the very start of the object.
std::string random_array(std::mt19937& random, std::size_t elements, double bad_rate, double odd_separator_rate) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::string text = R"({"encoderId":"e","frameData":[)";
  for (std::size_t i = 0; i < elements; ++i) {
    if (i) text += unit(random) < odd_separator_rate ? separators[random() % std::size(separators)] : ",";
    if (unit(random) < bad_rate) {
      text += bad_tokens[random() % std::size(bad_tokens)];
    } else {
      text += std::to_string(random() % 256);
      // Changes the last character of the number just written to the first character of a good
      // token, which is a digit or the minus sign of -0. So 123 may become 129, and 255 may become
      // 259, which is out of range.
      if (unit(random) < 0.01) text.back() = good_tokens[random() % std::size(good_tokens)][0];
    }
  }
  text += "]}";
  return text;
}

void check_random_arrays() {
  std::mt19937 random(20261221);
  // The rates fall as the arrays grow, which keeps the drawn bad elements near one per text: 3 ×
  // 0.3 is 0.9, 40 × 0.02 is 0.8 and 1000 × 0.001 is 1. With a high rate in a long array the first
  // fault would come early and the rest would hardly matter.
  struct Mix {
    std::size_t elements;
    double bad_rate;
    double odd_separator_rate;
    int runs;
  } mixes[] = {
      {3, 0.3, 0.3, 400},    {40, 0.02, 0.02, 400},     {200, 0.005, 0.0, 300},
      {200, 0.0, 0.01, 300}, {1000, 0.001, 0.001, 100},
  };
  for (const auto& mix : mixes) {
    for (int run = 0; run < mix.runs; ++run)
      check(random_array(random, mix.elements, mix.bad_rate, mix.odd_separator_rate));
  }
}

void check_faults_across_parts() {
  // Over the size at which the array is read in parts; faults placed anywhere, near part borders too.
  std::mt19937 random(7);
  std::string clean = random_array(random, 1'500'000, 0.0, 0.0);
  check(clean);
  std::size_t body = clean.find('[') + 1;
  // The 2 stands for the closing "]}", so length counts just the characters between the brackets.
  std::size_t length = clean.size() - body - 2;
  for (const char* fault : {"256", "1.5", " 7", "01", ",", "-0", "x"}) {
    for (double where : {0.0, 0.25, 0.5, 0.75, 0.999, 0.3333}) {
      std::string text = clean;
      std::size_t at = body + static_cast<std::size_t>(where * static_cast<double>(length));
      // Moves on to the next comma so that the fault does not split a number. At 0.0 it therefore
      // lands before the second element, and at 0.999 thousands of characters remain, so a comma
      // is still found.
      at = text.find(',', at) + 1;  // the start of an element
      // A fault gets its own comma and becomes a separate element, while the comma itself goes in
      // alone and makes an empty element. " 7" and "-0" are legal bytes and add one element to the
      // list.
      text.insert(at, std::string(fault) + (std::string_view(fault) == "," ? "" : ","));
      check(text);
    }
  }
}

// Faults at every element of a stretch long enough that each byte offset within a 64-byte chunk
// holds one, including elements whose digits straddle two chunks.
void check_faults_at_every_offset() {
  std::mt19937 random(3);
  std::string clean = random_array(random, 120, 0.0, 0.0);
  std::size_t body = clean.find('[') + 1;
  for (const char* fault : {"256", "999", "2555", "01", "00", ",", "-0", " 7", "1e2", "x"}) {
    // The 200 characters span three whole 64-byte chunks, which take 192. The array must stay
    // longer than this stretch: 120 elements take at least 239 characters, so the search finds a
    // comma each time. Without one, npos + 1 would wrap to 0 and the loop would start over without
    // end.
    for (std::size_t at = body; at < body + 200; at = clean.find(',', at) + 1) {
      std::string text = clean;
      text.insert(at, std::string(fault) + (std::string_view(fault) == "," ? "" : ","));
      check(text);
    }
  }
}

// Restores the machine's best reader when a test is done with another one.
struct ReaderChoice {
  // Being tied to a scope, the choice is undone at the end of each loop turn, also when a check
  // throws, so later tests do not run on the portable reader by accident.
  explicit ReaderChoice(json_index::ChunkReader reader) { json_index::use_chunk_reader(reader); }
  ~ReaderChoice() { json_index::use_chunk_reader(json_index::ChunkReader::Wide); }
};

TEST(ByteListScanner, AgreesWithTheReferenceOnRandomArrays) {
  check_random_arrays();
}

TEST(ByteListScanner, LargeArraysSplitAcrossThreadsGiveTheSameResult) {
  check_faults_across_parts();
}

TEST(ByteListScanner, BothChunkReadersAgreeWithTheReference) {
  for (auto reader : {json_index::ChunkReader::Portable, json_index::ChunkReader::Wide}) {
    if (reader == json_index::ChunkReader::Wide && !json_index::wide_reader_available()) continue;
    // Adds the reader's name to each failure below, since the shared check functions do not know
    // which one is in use.
    SCOPED_TRACE(reader == json_index::ChunkReader::Wide ? "wide reader" : "portable reader");
    ReaderChoice choice(reader);
    check_faults_at_every_offset();
    check_random_arrays();
    check_faults_across_parts();
  }
}

// No results are listed, since check takes them from the reference reader; a new text can simply
// be added. The form feed row must be refused, because JSON counts only space, tab, line feed and
// carriage return as whitespace. Those last two rows are ordinary literals because a raw string
// would keep the backslashes as text.
TEST(ByteListScanner, EdgeCasesOfTheArrayItself) {
  for (std::string text : {
           R"({"frameData":[]})",
           R"({"frameData":[ ]})",
           R"({"frameData":[0]})",
           R"({"frameData":[255,0,]})",
           R"({"frameData":[,1]})",
           R"({"frameData":[1 2]})",
           R"({"frameData":[1,2)",
           R"({"frameData":[1,2]  )",
           R"({"frameData":[1,2]]})",
           R"({"frameData":[-0,-1]})",
           R"({"frameData":[1,2]x})",
           R"({"frameData":[1,2],"frameData":[3]})",
           R"({"frameData":[1,256],"frameData":[3]})",
           R"({"frameData":[3],"frameData":{"0":1}})",
           R"({"frameData":"x","frameData":[4,5]})",
           R"({"frameData":[1,[2,[3]],4]})",
           R"({"frameData":[1,2]} )",
           "{\"frameData\":[1,2\f]}",
           "{\"frameData\":[\r\n1\t,\n2 ]}",
       }) {
    check(text);
  }
}

}  // namespace
