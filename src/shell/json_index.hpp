#pragma once
// Walking JSON text without building a DOM for all of it: object members by key and value
// extent, and a scanner that reads an array of small integers straight into bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace ravlo::shell::json_index {

/// Position of the first byte at or after `pos` that is not JSON white space.
std::size_t skip_ws(std::string_view text, std::size_t pos);

/// End (one past) of the value starting at `pos`. Only finds the extent: brackets are
/// counted and strings skipped; the value itself is checked by whoever parses it.
Result<std::size_t> value_end(std::string_view text, std::size_t pos);

/// Parses the value starting at `pos` strictly into a DOM; `end` is set past it.
Result<nlohmann::json> parse_value(std::string_view text, std::size_t pos, std::size_t& end);

/// Reads one member value at `pos` and gives the position past it.
using MemberReader = std::function<Result<std::size_t>(std::string key, std::size_t pos)>;

/// Walks the object starting at `pos` (which must hold '{'), member by member, in text order.
/// Gives the position past the closing brace.
Result<std::size_t> walk_object(std::string_view text, std::size_t pos, const MemberReader& read_member);

/// A byte list read from an array: the bytes, or the cause naming its first bad element.
struct ByteList {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> bad_element;  // e.g. "invalid value: integer `256`, expected u8"
};

/// Scans the array starting at `pos` (which must hold '[') into `out`, checking the whole
/// array's syntax; elements after the first bad one are checked but not kept.
/// Gives the position past the closing bracket.
Result<std::size_t> scan_byte_list(std::string_view text, std::size_t pos, ByteList& out);

/// How the scanner reads the common run of elements: a portable reader, or a wider one that needs
/// AVX-512 with VBMI2 at run time. The best one this machine has is used; tests compare the two.
enum class ChunkReader { Portable, Wide };
bool wide_reader_available();
/// Selects the reader for every later scan (a wide one only where available).
void use_chunk_reader(ChunkReader reader);

/// Whether the value at `pos` looks like an array of numbers (the scanner's case).
bool starts_number_array(std::string_view text, std::size_t pos);

/// The cause for a list element that is not a u8, in the JSON reader's words; nullopt when it is one.
std::optional<std::string> u8_element_cause(const nlohmann::json& element);

/// "invalid JSON at byte <pos>: <what>".
std::string syntax_error(std::size_t pos, std::string_view what);

}  // namespace ravlo::shell::json_index
