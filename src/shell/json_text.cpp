/*
 * Turns JSON values, numbers and raw text into the strings that messages and JSON output show.
 * describe_unexpected picks a wording by JSON type and leans on format_f64 for floating-point
 * numbers and on quoted() for strings. Both quoting functions share one loop, which decodes UTF-8
 * a character at a time and escapes what would be unclear or invisible. The functions keep no
 * state, and bytes that are not UTF-8 are replaced or escaped, not treated as an error.
 */
#include "shell/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace ravlo::json_text {

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string string_text(std::string_view text) {
  return dump(nlohmann::json(std::string(text)));
}

std::string format_f64(double value) {
  // Infinities and NaN have no digits or exponent, so they must leave before the text is taken
  // apart.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // The shortest digits come from the scientific form; they are then written out in full, with
  // zeros where the exponent reaches past them (1e300 is a one and three hundred zeros).
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, ec == std::errc{} ? end : buffer);
  std::string out;
  if (text.starts_with('-')) {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  // Collects the digits without the point: "1.2345e+02" gives "12345", and the exponent alone then
  // says where the point goes.
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a "+" after the "e" is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  if (exponent < 0) {
    out += "0.";
    // 1.5e-05 has digits "15" and exponent -5: four zeros follow the point, giving 0.000015.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Number of digits before the point. 1.5e+02 needs three and has two, so it becomes "150.0";
  // 1.2345e+02 has five and is split into "123.45".
  auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return out + ".0";
  }
  out += digits.substr(0, whole);
  out += '.';
  out += digits.substr(whole);
  return out;
}

std::string format_f32(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string describe_unexpected(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Kept apart from the signed case because values above the int64 maximum are stored as
    // unsigned and would come out wrong through `std::int64_t`.
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case Type::string:
      return "string " + json_text::quoted(value.get_ref<const std::string&>());
    case Type::array:
    case Type::binary:
      return "sequence";
    case Type::object:
      return "map";
  }
  return "null";
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and advances, or -1 for an invalid byte.
std::int32_t decode_utf8(std::string_view text, std::size_t& i) {
  // Goes through unsigned char because plain char may be signed, which would break the comparisons
  // below for bytes from 0x80 up.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  std::uint32_t cp = 0;
  // `min` is the smallest code point that needs this length; anything below it is an overlong
  // form.
  std::uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // Must come before the continuation bytes are read, since a sequence can be cut off by the end
  // of the text.
  if (i + length > text.size()) return -1;
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum 0x80, and is refused, as are surrogates and values past
  // U+10FFFF. `i` moves only on success, which quote() relies on.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += length;
  return static_cast<std::int32_t>(cp);
}

// Characters shown escaped: controls and invisible format characters.
bool is_unprintable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x180E) return true;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F)) return true;
  if (cp == 0xFEFF || (cp >= 0xFFF0 && cp <= 0xFFFB)) return true;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return true;  // private use
  // Matches the last two code points of each plane, such as U+FFFE, U+FFFF and U+1FFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return true;                           // noncharacters
  return false;
}

std::string quote(std::string_view text, bool path) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::int32_t cp = decode_utf8(text, i);
    if (cp < 0) {
      // Only the one bad byte is escaped and skipped, so decoding picks up again at the very next
      // byte.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[start]));
      ++i;
      continue;
    }
    switch (cp) {
      // These `continue` statements belong to the while loop, not the switch: the character is
      // done and the code below is skipped.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      case '\'':
        out += path ? "\\'" : "'";
        continue;
      default:
        break;
    }
    if (is_unprintable(static_cast<std::uint32_t>(cp))) {
      out += fmt::format("\\u{{{:x}}}", cp);
      continue;
    }
    // The sequence decoded cleanly, so its source bytes are copied without encoding it again.
    out.append(text.substr(start, i - start));
  }
  out += '"';
  return out;
}

}  // namespace

std::string quoted(std::string_view text) { return quote(text, false); }
std::string quoted_path(std::string_view path) { return quote(path, true); }

}  // namespace ravlo::json_text
