#include "shell/json_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "shell/json_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravlo::shell::json_index {

namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Where a scalar's text stops; the parser then decides whether the text is a value.
bool ends_scalar(char c) {
  return is_ws(c) || c == ',' || c == ']' || c == '}' || c == ':' || c == '[' || c == '{' || c == '"';
}

// End (one past the closing quote) of the string starting at `pos`.
Result<std::size_t> string_end(std::string_view text, std::size_t pos) {
  const char* s = text.data();
  std::size_t n = text.size();
  std::size_t p = pos + 1;
  while (p < n) {
    const void* hit = std::memchr(s + p, '"', n - p);
    if (hit == nullptr) break;
    std::size_t q = static_cast<const char*>(hit) - s;
    // A quote is escaped when an odd number of backslashes precede it.
    std::size_t slashes = 0;
    while (q - slashes > pos + 1 && s[q - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return q + 1;
    p = q + 1;
  }
  return make_error(syntax_error(pos, "unterminated string"));
}

// nlohmann's message without its own prefix and its position, which count from the slice.
std::string parse_error_detail(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  auto colon = what.find(": ");
  if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  return std::string(what);
}

// Commas from `pos` to the end: an upper bound on the elements of an array that starts before them.
std::size_t count_commas(std::string_view text, std::size_t pos) {
  const char* s = text.data() + pos;
  std::size_t n = text.size() - pos;
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  for (; i + 16 <= n; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
    count += static_cast<std::size_t>(std::popcount(mask));
  }
#endif
  for (; i < n; ++i) count += s[i] == ',';
  return count;
}

}  // namespace

std::string syntax_error(std::size_t pos, std::string_view what) {
  return fmt::format("{} at byte {}", what, pos);
}

std::size_t skip_ws(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  return pos;
}

Result<std::size_t> value_end(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return make_error(syntax_error(pos, "expected a value, found the end of the text"));
  char first = text[pos];
  if (first == '"') return string_end(text, pos);
  if (first == '[' || first == '{') {
    // Depth is a counter, not recursion: deeply nested input cannot exhaust the stack.
    std::size_t depth = 0;
    for (std::size_t p = pos; p < n; ++p) {
      char c = text[p];
      if (c == '"') {
        p = TRY(string_end(text, p)) - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return p + 1;
      }
    }
    return make_error(syntax_error(pos, "unterminated array or object"));
  }
  std::size_t p = pos;
  while (p < n && !ends_scalar(text[p])) ++p;
  if (p == pos)
    return make_error(
        syntax_error(pos, fmt::format("expected a value, found {}", json_text::quoted(text.substr(pos, 1)))));
  return p;
}

Result<nlohmann::json> parse_value(std::string_view text, std::size_t pos, std::size_t& end) {
  end = TRY(value_end(text, pos));
  try {
    return nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                 text.begin() + static_cast<std::ptrdiff_t>(end));
  } catch (const nlohmann::json::parse_error& e) {
    std::size_t at = pos + (e.byte > 0 ? e.byte - 1 : 0);
    return make_error(syntax_error(at, parse_error_detail(e)));
  } catch (const nlohmann::json::exception& e) {
    return make_error(syntax_error(pos, parse_error_detail(e)));
  }
}

Result<std::size_t> walk_object(std::string_view text, std::size_t pos, const MemberReader& read_member) {
  const std::size_t n = text.size();
  std::size_t p = skip_ws(text, pos + 1);
  if (p < n && text[p] == '}') return p + 1;
  while (true) {
    if (p >= n || text[p] != '"') return make_error(syntax_error(p, "expected a string key"));
    std::size_t key_end = TRY(string_end(text, p));
    auto raw = text.substr(p + 1, key_end - p - 2);
    std::string key;
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; })) {
      key.assign(raw);
    } else {
      std::size_t unused = 0;
      auto decoded = TRY(parse_value(text, p, unused));
      key = decoded.get<std::string>();
    }
    p = skip_ws(text, key_end);
    if (p >= n || text[p] != ':') return make_error(syntax_error(p, "expected ':'"));
    p = skip_ws(text, p + 1);
    p = TRY(read_member(std::move(key), p));
    p = skip_ws(text, p);
    if (p < n && text[p] == ',') {
      p = skip_ws(text, p + 1);
      continue;
    }
    if (p < n && text[p] == '}') return p + 1;
    return make_error(syntax_error(p, "expected ',' or '}'"));
  }
}

bool starts_number_array(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '[') return false;
  std::size_t p = skip_ws(text, pos + 1);
  return p < text.size() && (is_digit(text[p]) || text[p] == '-');
}

std::optional<std::string> u8_element_cause(const nlohmann::json& element) {
  if (element.is_number_unsigned()) {
    if (element.get<std::uint64_t>() <= 255) return std::nullopt;
    return fmt::format("invalid value: {}, expected u8", json_text::describe_unexpected(element));
  }
  if (element.is_number_integer()) {
    // "-0" is a signed zero for the parser, and in range.
    auto number = element.get<std::int64_t>();
    if (number >= 0 && number <= 255) return std::nullopt;
    return fmt::format("invalid value: {}, expected u8", json_text::describe_unexpected(element));
  }
  return fmt::format("invalid type: {}, expected u8", json_text::describe_unexpected(element));
}

Result<std::size_t> scan_byte_list(std::string_view text, std::size_t pos, ByteList& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  out.bytes.clear();
  out.bad_element.reset();
  std::size_t p = skip_ws(text, pos + 1);
  if (p < n && s[p] == ']') return p + 1;

  // Every element but the last is followed by a comma, so this bounds the count.
  out.bytes.resize(count_commas(text, p) + 1);
  std::uint8_t* dst = out.bytes.data();
  std::size_t count = 0;
  bool bad = false;

  constexpr std::uint64_t ones = 0x0101010101010101ull;
  while (true) {
    // Common case: "ddd," with one to three digits and no white space, eight bytes at a time.
    while (!bad && p + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + p, 8);
      std::uint64_t digits = word ^ (ones * 0x30);
      // High bit of a byte set when it is not a digit.
      std::uint64_t non_digit = (((digits & (ones * 0x7F)) + ones * 0x76) | digits) & (ones * 0x80);
      unsigned length = static_cast<unsigned>(std::countr_zero(non_digit | (1ull << 63))) >> 3;
      if (length - 1 >= 3) break;
      unsigned next = static_cast<unsigned>(word >> (8 * length)) & 0xFF;
      std::uint64_t aligned = (digits << (8 * (3 - length))) & 0xFFFFFF;
      unsigned value = static_cast<unsigned>((aligned & 0xFF) * 100 + ((aligned >> 8) & 0xFF) * 10 + (aligned >> 16));
      bool leading_zero = (digits & 0xFF) == 0 && length > 1;
      if ((next != ',') | leading_zero | (value > 255)) break;
      dst[count++] = static_cast<std::uint8_t>(value);
      p += length + 1;
    }

    // Anything else, one element at a time.
    p = skip_ws(text, p);
    if (p >= n) return make_error(syntax_error(p, "unterminated array"));
    std::size_t q = p;
    unsigned value = 0;
    if (s[q] == '0') {
      ++q;
    } else {
      while (q < n && q - p < 3 && is_digit(s[q])) value = value * 10 + static_cast<unsigned>(s[q++] - '0');
    }
    bool simple =
        q > p && value <= 255 &&
        (q >= n || !(is_digit(s[q]) || s[q] == '.' || s[q] == 'e' || s[q] == 'E' || s[q] == '-' || s[q] == '+'));
    if (simple && q < n && !ends_scalar(s[q])) simple = false;
    if (simple) {
      if (!bad) dst[count++] = static_cast<std::uint8_t>(value);
      p = q;
    } else {
      std::size_t end = 0;
      auto element = TRY(parse_value(text, p, end));
      if (!bad) {
        if (auto cause = u8_element_cause(element)) {
          bad = true;
          out.bad_element = std::move(*cause);
        } else {
          dst[count++] = static_cast<std::uint8_t>(element.get<std::int64_t>());
        }
      }
      p = end;
    }
    p = skip_ws(text, p);
    if (p < n && s[p] == ',') {
      ++p;
      continue;
    }
    if (p < n && s[p] == ']') break;
    return make_error(syntax_error(p, "expected ',' or ']'"));
  }

  if (bad) {
    out.bytes = {};
  } else {
    out.bytes.resize(count);
    if (out.bytes.capacity() - count > count / 8 + 4096) out.bytes.shrink_to_fit();
  }
  return p + 1;
}

}  // namespace ravlo::shell::json_index
