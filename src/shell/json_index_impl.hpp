#pragma once
// What the strict JSON walk and the byte-list scanners share, inside the shell only: the character
// classes, and the AVX-512 readers the scanner calls where the processor has them.
#include <cstddef>
#include <cstdint>

namespace ravlo::shell::json_index::detail {

inline bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Where a scalar's text stops (any byte that no number or literal holds); the parser then
// decides whether the text is a value.
inline bool ends_scalar(char c) {
  bool scalar_byte =
      (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
  return !scalar_byte;
}

#if defined(__x86_64__)
#define RAVLO_WIDE_READER 1

// Commas in whole 64-byte blocks of `s` from `i` on; `i` is moved past the blocks counted.
std::size_t count_commas_wide(const char* s, std::size_t n, std::size_t& i);

// The same reading with AVX-512: whole 64-byte chunks at fixed steps, so no load waits for the
// elements before it. Seen from its comma, an element's units, tens and hundreds are one, two and
// three bytes back: loads at those offsets (reaching into the chunk before) are compressed by the
// comma mask to one lane per element, in order, and combined in 16 bits so a value over 255 shows.
// The syntax is checked on masks of the same loads.
// `limit` bounds what may be written in `dst`; short of it a store may run up to 32 bytes past
// the elements taken (later stores overwrite those bytes).
// Needs AVX-512 with VBMI2, BMI and BMI2 at run time.
std::size_t scan_wide(const char* s, std::size_t n, std::size_t stop, std::size_t& position, std::uint8_t* dst,
                      std::size_t count, std::size_t limit);
#endif

}  // namespace ravlo::shell::json_index::detail
