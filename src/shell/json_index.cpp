// The strict JSON walk: value extents, strict parsing of one value, and objects member by member.
#include "shell/json_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "shell/json_index_impl.hpp"
#include "shell/json_text.hpp"

namespace ravlo::shell::json_index {

using detail::ends_scalar;
using detail::is_ws;

namespace {

// End (one past the closing quote) of the string starting at `pos`.
Result<std::size_t> string_end(std::string_view text, std::size_t pos) {
  // `pos` must be at the opening quote, which is not checked; the search starts after it, so it is
  // never taken for the closing one.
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
    // Backslashes pair off from the left: `\\"` has two before the quote, so the string ends
    // there, while `\"` has one and the search goes on behind that quote.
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

}  // namespace

std::string syntax_error(std::size_t pos, std::string_view what) {
  return fmt::format("{} at byte {}", what, pos);
}

// Gives `text.size()` when only white space is left, so callers must compare the result with the
// size before indexing.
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
        // Steps over the whole string so that brackets inside it are not counted; the minus one
        // makes up for the loop's own `++p`.
        p = TRY(string_end(text, p)) - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        // The first byte is an opening bracket, so `depth` is at least 1 here and cannot wrap.
        // Bracket kinds are not compared: `[}` also ends here, and is refused once parse_value
        // parses it.
        if (--depth == 0) return p + 1;
      }
    }
    return make_error(syntax_error(pos, "unterminated array or object"));
  }
  std::size_t p = pos;
  while (p < n && !ends_scalar(text[p])) ++p;
  // Nothing was consumed, as when `pos` is at a comma or a closing bracket. Returning `pos` as the
  // end would pass an empty slice off as a value.
  if (p == pos)
    return make_error(
        syntax_error(pos, fmt::format("expected a value, found {}", json_text::quoted(text.substr(pos, 1)))));
  return p;
}

Result<nlohmann::json> parse_value(std::string_view text, std::size_t pos, std::size_t& end) {
  // Only this slice goes to the parser, which would otherwise reject whatever follows the value.
  // `end` is set before parsing, so it also holds when the parse fails.
  end = TRY(value_end(text, pos));
  try {
    return nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                 text.begin() + static_cast<std::ptrdiff_t>(end));
  } catch (const nlohmann::json::parse_error& e) {
    // `e.byte` counts from 1 within the slice: with `pos` 10 and `e.byte` 3 the error is at byte
    // 12 of the text.
    std::size_t at = pos + (e.byte > 0 ? e.byte - 1 : 0);
    return make_error(syntax_error(at, parse_error_detail(e)));
  } catch (const nlohmann::json::exception& e) {
    // Errors such as a number out of range carry no byte, so the start of the value is reported.
    return make_error(syntax_error(pos, parse_error_detail(e)));
  }
}

Result<std::size_t> walk_object(std::string_view text, std::size_t pos, const MemberReader& read_member) {
  const std::size_t n = text.size();
  std::size_t p = skip_ws(text, pos + 1);
  // An empty object is accepted only here, before the first member. After a comma the loop demands
  // a key, so `{"a":1,}` is an error.
  if (p < n && text[p] == '}') return p + 1;
  while (true) {
    if (p >= n || text[p] != '"') return make_error(syntax_error(p, "expected a string key"));
    std::size_t key_end = TRY(string_end(text, p));
    // `key_end` is past the closing quote: for `"ab"` at 5 it is 9, and the two bytes from 6 are
    // the key.
    auto raw = text.substr(p + 1, key_end - p - 2);
    std::string key;
    // Plain printable ASCII without a backslash is its own decoded form. Other keys go through the
    // parser, which decodes escapes and rejects raw control characters and invalid UTF-8.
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
    // The walk resumes wherever the reader says its value ended, so a wrong position derails the
    // members after it. Repeated keys are handed over each time they occur.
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

}  // namespace ravlo::shell::json_index
