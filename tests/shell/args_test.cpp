/*
 * Checks how typed values are read out of a command's JSON arguments and how each failure is
 * worded. A text goes through call_with into a call, read_as picks a typed reader by name and
 * flattens its result to one string, and the tables compare that string, so values and errors
 * share one column. Further tests cover a raw bytes payload in place of JSON, a byte list moved
 * out of the call, and texts that must not parse. Error wording is compared word for word in the
 * tables, so a changed phrase in a reader shows up here.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shell/call_args_impl.hpp"

using namespace ravlo::shell;

namespace {
// A text that does not parse marks the test as failed but does not stop it: the call then comes
// back with its default arguments, and the caller's own checks still run on those.
CommandCall call_with(std::string json) {
  CommandCall call;
  auto args = CallArgs::parse(std::move(json));
  EXPECT_TRUE(args) << args.error();
  if (args) call.args = std::move(*args);
  return call;
}

// Reads `key` as the named type and gives the value's text or the error.
std::string read_as(CommandCall& call, std::string_view type, std::string_view key) {
  // Takes any result type, because each reader returns a different one. The text of a value is
  // built at the call site, where the type inside the result is known.
  auto show = [](const auto& result) -> std::string {
    if (!result) return "error: " + result.error();
    return "ok";
  };
  const std::string_view command = "cmd";
  if (type == "string") {
    auto r = read_string_arg(call, command, key);
    return r ? "ok " + *r : show(r);
  }
  if (type == "u32") {
    auto r = read_u32_arg(call, command, key);
    return r ? "ok " + std::to_string(*r) : show(r);
  }
  if (type == "u64") {
    auto r = read_u64_arg(call, command, key);
    return r ? "ok " + std::to_string(*r) : show(r);
  }
  if (type == "bool") {
    auto r = read_bool_arg(call, command, key);
    return r ? std::string(*r ? "ok true" : "ok false") : show(r);
  }
  if (type == "bytes") {
    auto r = read_bytes_arg(call, command, key);
    if (!r) return show(r);
    std::string text = "ok [";
    // The comma follows each byte, the last one too, so 0, 255, 7 gives "ok [0,255,7,]" and an
    // empty list gives "ok []". The expected texts in the tables rely on this form.
    for (auto b : *r) text += std::to_string(b) + ",";
    return text + "]";
  }
  if (type == "string?") {
    auto r = read_optional_string_arg(call, command, key);
    // Two layers are tested in order: r tells whether the read succeeded, and *r whether a value
    // is there. A JSON null therefore gives "ok absent" and not an error.
    return r ? (*r ? "ok " + **r : "ok absent") : show(r);
  }
  if (type == "u32?") {
    auto r = read_optional_u32_arg(call, command, key);
    return r ? (*r ? "ok " + std::to_string(**r) : "ok absent") : show(r);
  }
  if (type == "bool?") {
    auto r = read_optional_bool_arg(call, command, key);
    // The boolean itself sits in a third layer, **r. Testing only *r would tell that a value is
    // present, so {"k":false} would wrongly come out as true.
    return r ? (*r ? std::string(**r ? "ok true" : "ok false") : "ok absent") : show(r);
  }
  // This text equals no expected row, since rows start with "ok" or the error prefix, so a
  // misspelt type name in a table fails its row instead of passing unnoticed.
  return "unknown type";
}
}  // namespace

// The way a number is written decides its kind: 3e1 equals 30 but counts as floating point and is
// shown as `30.0`. A whole number of the wrong sign is an "invalid value", while every other kind
// is an "invalid type". In the last row the arguments are an array, which has no member to look
// up, so the key is missing.
TEST(ReadArgs, CausesNameTheValueFound) {
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({"ms":-1})", "invalid args `ms` for command `precise_sleep`: invalid value: integer `-1`, expected u64"},
      {R"({"ms":1.5})",
       "invalid args `ms` for command `precise_sleep`: invalid type: floating point `1.5`, expected u64"},
      {R"({"ms":3e1})",
       "invalid args `ms` for command `precise_sleep`: invalid type: floating point `30.0`, expected u64"},
      {R"({"ms":"10"})", "invalid args `ms` for command `precise_sleep`: invalid type: string \"10\", expected u64"},
      {R"({"ms":null})", "invalid args `ms` for command `precise_sleep`: invalid type: null, expected u64"},
      {R"([1])", "invalid args `ms` for command `precise_sleep`: command precise_sleep missing required key ms"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.args);
    auto result = read_u64_arg(call, "precise_sleep", "ms");
    // Stops the test before error() is asked of a result that holds a value.
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error(), c.expected) << c.args;
  }
}

// The integer rows sit on the borders of each type. 4294967296 is one too many for u32 but is
// still held as an integer, so it is an "invalid value"; 18446744073709551616 is one too many for
// 64 bits, is held as floating point, and so is an "invalid type" shown with its rounded digits.
// Likewise -0 is the integer 0 and accepted, while -0.0 is floating point.
TEST(ReadArgs, EveryTypeAcceptsItsValuesAndNamesWhatItFound) {
  const std::string prefix = "error: invalid args `k` for command `cmd`: ";
  // For byte lists the first bad element in reading order decides the error: [1,256,1.5] names
  // 256, but [1,1.5,256] names 1.5. With a repeated key only the last value counts, so an
  // out-of-range 300 in an earlier list causes no error when a good list follows.
  struct Case {
    std::string args;
    std::string type;
    std::string expected;  // "ok ..." or the cause after the prefix
  } cases[] = {
      // text
      {R"({"k":"a\"b\u00e9"})", "string", "ok a\"b\xC3\xA9"},
      {R"({"k":""})", "string", "ok "},
      {R"({"k":5})", "string", "invalid type: integer `5`, expected a string"},
      {R"({"k":true})", "string", "invalid type: boolean `true`, expected a string"},
      {R"({"k":[1]})", "string", "invalid type: sequence, expected a string"},
      {R"({"k":{"a":1}})", "string", "invalid type: map, expected a string"},
      {R"({"k":-0.0})", "string", "invalid type: floating point `-0.0`, expected a string"},
      // unsigned 32-bit
      {R"({"k":0})", "u32", "ok 0"},
      {R"({"k":4294967295})", "u32", "ok 4294967295"},
      {R"({"k":4294967296})", "u32", "invalid value: integer `4294967296`, expected u32"},
      {R"({"k":-5})", "u32", "invalid value: integer `-5`, expected u32"},
      {R"({"k":-0})", "u32", "ok 0"},
      {R"({"k":30.0})", "u32", "invalid type: floating point `30.0`, expected u32"},
      {R"({"k":1E2})", "u32", "invalid type: floating point `100.0`, expected u32"},
      {R"({"k":false})", "u32", "invalid type: boolean `false`, expected u32"},
      // unsigned 64-bit
      {R"({"k":18446744073709551615})", "u64", "ok 18446744073709551615"},
      {R"({"k":18446744073709551616})", "u64", "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"k":1e21})", "u64", "invalid type: floating point `1000000000000000000000.0`, expected u64"},
      {R"({"k":-9223372036854775808})", "u64", "invalid value: integer `-9223372036854775808`, expected u64"},
      // boolean
      {R"({"k":true})", "bool", "ok true"},
      {R"({"k":0})", "bool", "invalid type: integer `0`, expected a boolean"},
      {R"({"k":"true"})", "bool", "invalid type: string \"true\", expected a boolean"},
      // byte list, from the scanner and from the DOM alike
      {R"({"k":[0,255,7]})", "bytes", "ok [0,255,7,]"},
      {R"({"k":[]})", "bytes", "ok []"},
      {R"({"k":[1,256,1.5]})", "bytes", "invalid value: integer `256`, expected u8"},
      {R"({"k":[1,1.5,256]})", "bytes", "invalid type: floating point `1.5`, expected u8"},
      {R"({"k":[-1]})", "bytes", "invalid value: integer `-1`, expected u8"},
      {R"({"k":[1,"2"]})", "bytes", "invalid type: string \"2\", expected u8"},
      {R"({"k":[null]})", "bytes", "invalid type: null, expected u8"},
      {R"({"k":[[1]]})", "bytes", "invalid type: sequence, expected u8"},
      {R"({"k":[1e0]})", "bytes", "invalid type: floating point `1.0`, expected u8"},
      {R"({"k":{"0":1,"1":2}})", "bytes", "invalid type: map, expected a sequence"},
      {R"({"k":"AAE="})", "bytes", "invalid type: string \"AAE=\", expected a sequence"},
      {R"({"k":null})", "bytes", "invalid type: null, expected a sequence"},
      // optional: null and a missing key are absent; other values as the type inside
      {R"({"k":null})", "string?", "ok absent"},
      {R"({})", "string?", "ok absent"},
      {R"({"k":"x"})", "string?", "ok x"},
      {R"({"k":1})", "string?", "invalid type: integer `1`, expected a string"},
      {R"({"k":null})", "u32?", "ok absent"},
      {R"({"k":7})", "u32?", "ok 7"},
      {R"({"k":-1})", "u32?", "invalid value: integer `-1`, expected u32"},
      {R"({"K":7})", "u32?", "ok absent"},
      {R"({"k":false})", "bool?", "ok false"},
      {R"({"k":"no"})", "bool?", "invalid type: string \"no\", expected a boolean"},
      // keys are exact and case-sensitive; arguments that are not an object have no keys
      {R"({"K":"x"})", "string", "command cmd missing required key k"},
      {R"({"k ":"x"})", "string", "command cmd missing required key k"},
      {R"(["k","x"])", "string", "command cmd missing required key k"},
      {R"("k")", "bytes", "command cmd missing required key k"},
      {R"(null)", "u64", "command cmd missing required key k"},
      {R"([1,2,3])", "bytes", "command cmd missing required key k"},
      // the last of repeated keys wins, whichever way each was read
      {R"({"k":1,"k":"two"})", "string", "ok two"},
      {R"({"k":[1,2],"k":"x"})", "bytes", "invalid type: string \"x\", expected a sequence"},
      {R"({"k":"x","k":[4,5]})", "bytes", "ok [4,5,]"},
      {R"({"k":[1,300],"k":[6]})", "bytes", "ok [6,]"},
      {R"({"k":[1,2],"k":[9,256]})", "bytes", "invalid value: integer `256`, expected u8"},
      // a byte list read as something else is a sequence
      {R"({"k":[1,2,3]})", "string", "invalid type: sequence, expected a string"},
      {R"({"k":[1,2,3]})", "u32?", "invalid type: sequence, expected u32"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.args);
    // Rows that start with "ok" hold the whole expected output, and the others only the cause,
    // which gets the prefix here. A cause must therefore not begin with "ok".
    std::string expected = c.expected.starts_with("ok") ? c.expected : prefix + c.expected;
    EXPECT_EQ(read_as(call, c.type, "k"), expected) << c.args << " as " << c.type;
  }
}

// The optional readers must fail here too. Giving "absent" would hide from the command that the
// caller sent its data in the wrong form.
TEST(ReadArgs, ABytesPayloadFailsEveryReadOptionalOnesToo) {
  for (std::string type : {"string", "u32", "u64", "bool", "bytes", "string?", "u32?", "bool?"}) {
    CommandCall call;
    call.args = CallArgs::from_bytes({1, 2, 3});
    EXPECT_EQ(read_as(call, type, "k"),
              "error: invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC call "
              "used a bytes payload")
        << type;
  }
}

TEST(ReadArgs, AByteListIsMovedOutAndStaysReadableAfterwards) {
  auto call = call_with(R"({"frameData":[1,2,3],"other":[4]})");
  // Taken before the read, because the read moves this vector away. Moving a vector hands over its
  // heap buffer, so an equal address afterwards shows that no bytes were copied.
  const std::uint8_t* storage = call.args.impl().scanned.at("frameData").list.bytes.data();
  auto first = read_bytes_arg(call, "send_frame", "frameData");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data(), storage) << "the scanned vector is moved, not copied";
  // A second read, and reading the list as JSON, still see the value from the text.
  auto again = read_bytes_arg(call, "send_frame", "frameData");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Bytes{1, 2, 3}));
  // Unlike frameData, this list has not been taken by a bytes read, so this covers a scanned list
  // that is asked for as a JSON value the first time. The result has two layers, success and then
  // the value, hence the double dereference below.
  auto json = read_arg_json(call, "send_frame", "other", Presence::Required);
  ASSERT_TRUE(json);
  EXPECT_EQ(**json, nlohmann::json::array({4}));
}

// Only the start of the message and the presence of a byte position are checked, so the wording
// between them and the exact offset may change. Several texts place the fault inside a number
// array, such as [01], [1 2] and [1,,2], because such arrays are scanned as byte lists and must be
// refused there as well.
TEST(ReadArgs, MalformedTextIsAClearError) {
  for (std::string text :
       {"", "{", "{\"a\":}", "{\"a\" 1}", "{\"a\":1,}", "{'a':1}", "{\"a\":1}x", "[1,2", "{\"a\":[1,]}", "{\"a\":tru}",
        "{\"a\":\"\\x\"}", "{\"a\":01}", "{\"a\":[01]}", "{\"a\":[1 2]}", "{\"a\":[1,,2]}", "{\"a\":\"unterminated}"}) {
    auto parsed = CallArgs::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("invalid JSON arguments: ")) << parsed.error();
    EXPECT_NE(parsed.error().find(" at byte "), std::string::npos) << parsed.error();
  }
}
