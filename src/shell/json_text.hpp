#pragma once
// Text forms shared by argument errors, the encoder log and answers.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravlo::json_text {

/// How an argument error names the value it found: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

/// `value` as compact JSON text with every string's invalid UTF-8 replaced by U+FFFD, so writing it
/// never throws: every JSON text the shell writes goes through here.
std::string dump(const nlohmann::json& value);

/// `text` as a JSON string, invalid UTF-8 replaced by U+FFFD.
std::string string_text(std::string_view text);

/// Shortest decimal that reads back as the same double, without exponent, ".0" when integral.
std::string format_f64(double value);

/// Shortest decimal that reads back as the same float (JSON number text). Caller handles non-finite.
std::string format_f32(float value);

/// Debug quoting of text: "..." with \" \\ \t \r \n \0 and \u{hex} for other unprintables.
std::string quoted(std::string_view text);

/// Debug quoting of a file-system path: as quoted(), plus \' and \xNN for bytes that are not UTF-8.
std::string quoted_path(std::string_view path);

}  // namespace ravlo::json_text
