#include "shell/json_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/json_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ravlo::shell::json_index {

namespace {

ChunkReader best_reader() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
    return ChunkReader::Wide;
  }
#endif
  return ChunkReader::Portable;
}

std::atomic<ChunkReader> g_reader = best_reader();

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Where a scalar's text stops (any byte that no number or literal holds); the parser then
// decides whether the text is a value.
bool ends_scalar(char c) {
  bool scalar_byte =
      (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
  return !scalar_byte;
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

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512bw,popcnt")]] std::size_t count_commas_wide(const char* s, std::size_t n, std::size_t& i) {
  const __m512i comma = _mm512_set1_epi8(',');
  std::size_t count = 0;
  for (; i + 64 <= n; i += 64) {
    count += static_cast<std::size_t>(_mm_popcnt_u64(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(s + i), comma)));
  }
  return count;
}
#endif

// Commas from `pos` to the end: an upper bound on the elements of an array that starts before them.
std::size_t count_commas(std::string_view text, std::size_t pos) {
  const char* s = text.data() + pos;
  std::size_t n = text.size() - pos;
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (g_reader.load(std::memory_order_relaxed) == ChunkReader::Wide) count = count_commas_wide(s, n, i);
#endif
#if defined(__SSE2__)
  // Byte-wise counters (each matching byte subtracts -1), summed before they can wrap.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i counters = zero;
    std::size_t stop = std::min(n - 15, i + 255 * 16);
    for (; i < stop; i += 16) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, comma));
    }
    __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += s[i] == ',';
  return count;
}

// Reads one element "d,", "dd," or "ddd," at `p`, eight bytes at once; false when it is anything else.
bool scan_simple_element(const char* s, std::size_t n, std::size_t& p, std::uint8_t* dst, std::size_t& count) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  if (p + 8 > n) return false;
  std::uint64_t word;
  std::memcpy(&word, s + p, 8);
  std::uint64_t digits = word ^ (ones * 0x30);
  // High bit of a byte set when it is not a digit.
  std::uint64_t non_digit = (((digits & (ones * 0x7F)) + ones * 0x76) | digits) & (ones * 0x80);
  unsigned length = static_cast<unsigned>(std::countr_zero(non_digit | (1ull << 63))) >> 3;
  if (length - 1 >= 3) return false;
  unsigned next = static_cast<unsigned>(word >> (8 * length)) & 0xFF;
  std::uint64_t aligned = (digits << (8 * (3 - length))) & 0xFFFFFF;
  unsigned value = static_cast<unsigned>((aligned & 0xFF) * 100 + ((aligned >> 8) & 0xFF) * 10 + (aligned >> 16));
  bool leading_zero = (digits & 0xFF) == 0 && length > 1;
  if ((next != ',') | leading_zero | (value > 255)) return false;
  dst[count++] = static_cast<std::uint8_t>(value);
  p += length + 1;
  return true;
}

#if defined(__x86_64__)
#define RAVLO_WIDE_READER 1
// The same reading with AVX-512: whole 64-byte chunks at fixed steps, so no load waits for the
// elements before it. Seen from its comma, an element's units, tens and hundreds are one, two and
// three bytes back: loads at those offsets (reaching into the chunk before) are compressed by the
// comma mask to one lane per element, in order, and combined in 16 bits so a value over 255 shows.
// The syntax is checked on masks of the same loads.
// `limit` bounds what may be written in `dst`; short of it a store may run up to 32 bytes past
// the elements taken (later stores overwrite those bytes).
// GCC 12's AVX-512 headers start some conversions from a deliberately undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")]] std::size_t scan_wide(
    const char* s, std::size_t n, std::size_t stop, std::size_t& position, std::uint8_t* dst, std::size_t count,
    std::size_t limit) {
  const std::size_t first = position;
  std::size_t element = first;
  if (first < 3) return count;
  const __m512i zero_char = _mm512_set1_epi8('0');
  const __m512i comma = _mm512_set1_epi8(',' - '0');
  const __m512i nine = _mm512_set1_epi8(9);
  const __m512i hundred = _mm512_set1_epi16(100);
  const __m512i ten = _mm512_set1_epi16(10);
  const __m512i max_byte = _mm512_set1_epi16(255);
  for (std::size_t chunk = first; chunk < stop && chunk + 64 <= n; chunk += 64) {
    __m512i value0 = _mm512_sub_epi8(_mm512_loadu_si512(s + chunk), zero_char);
    __m512i value1 = _mm512_sub_epi8(_mm512_loadu_si512(s + chunk - 1), zero_char);
    __m512i value2 = _mm512_sub_epi8(_mm512_loadu_si512(s + chunk - 2), zero_char);
    __m512i value3 = _mm512_sub_epi8(_mm512_loadu_si512(s + chunk - 3), zero_char);
    // Bit i of a mask k bytes back tells about byte i - k; bytes before the first element are not
    // part of any element read here.
    const bool at_first = chunk == first;
    std::uint64_t commas = _mm512_cmpeq_epi8_mask(value0, comma);
    std::uint64_t digits = _mm512_cmple_epu8_mask(value0, nine);
    std::uint64_t digits1 = _mm512_cmple_epu8_mask(value1, nine) & (at_first ? ~1ull : ~0ull);
    std::uint64_t digits2 = _mm512_cmple_epu8_mask(value2, nine) & (at_first ? ~3ull : ~0ull);
    std::uint64_t digits3 = _mm512_cmple_epu8_mask(value3, nine) & (at_first ? ~7ull : ~0ull);
    std::uint64_t starts = _mm512_cmpeq_epi8_mask(value1, comma) | (at_first ? 1 : 0);
    std::uint64_t starts1 = _mm512_cmpeq_epi8_mask(value2, comma) | (at_first ? 2 : 0);
    std::uint64_t zeros1 = _mm512_testn_epi8_mask(value1, value1) & (at_first ? ~1ull : ~0ull);

    std::size_t left = stop - chunk;
    std::uint64_t in_range = left < 64 ? (1ull << left) - 1 : ~0ull;
    commas &= in_range;
    std::uint64_t faults = (~(digits | commas) | (digits & digits1 & digits2 & digits3) | (starts & commas) |
                            (digits & zeros1 & starts1)) &
                           in_range;
    // Whole elements before the first fault are still good.
    if (faults != 0) commas &= _blsmsk_u64(faults) >> 1;
    if (commas == 0) break;

    __m512i u = _mm512_maskz_compress_epi8(commas, value1);
    __m512i t = _mm512_maskz_compress_epi8(commas, _mm512_maskz_mov_epi8(digits2, value2));
    __m512i h = _mm512_maskz_compress_epi8(commas, _mm512_maskz_mov_epi8(digits2 & digits3, value3));
    __m512i value =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(h)), hundred),
                                          _mm512_mullo_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(t)), ten)),
                         _mm512_cvtepu8_epi16(_mm512_castsi512_si256(u)));
    // At most 32 elements fit in 64 bytes ("d," each).
    auto taken = static_cast<unsigned>(_mm_popcnt_u64(commas));
    std::uint32_t lanes = taken >= 32 ? ~0u : (1u << taken) - 1;
    std::uint32_t too_large = _mm512_mask_cmpgt_epu16_mask(lanes, value, max_byte);
    if (too_large != 0) {
      // Keep the elements before it; the careful path names the bad one.
      taken = static_cast<unsigned>(std::countr_zero(too_large));
      if (taken == 0) break;
      commas = _pdep_u64((1ull << taken) - 1, commas);
      lanes = (1u << taken) - 1;
    }
    if (count + 32 <= limit) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + count), _mm512_cvtepi16_epi8(value));
    } else {
      _mm512_mask_cvtepi16_storeu_epi8(dst + count, lanes, value);
    }
    count += taken;
    element = chunk + 64 - static_cast<std::size_t>(std::countl_zero(commas));
    if ((too_large | faults) != 0) break;
  }
  position = element;
  return count;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Reads whole 64-byte chunks of the common case "d,", "dd,", "ddd," (digits and commas only) from
// the element start `p`, taking only elements whose comma lies before `stop`. Stops at the first
// chunk it cannot take for sure, leaving that to the slower readers. Gives the new count.
// The chunks sit at fixed steps, so their masks do not depend on the elements before them and the
// loads overlap; the syntax is checked on the masks, and only the range per number.
std::size_t scan_chunks(const char* s, std::size_t n, std::size_t stop, std::size_t& position, std::uint8_t* dst,
                        std::size_t count, std::size_t limit) {
#if defined(RAVLO_WIDE_READER)
  if (g_reader.load(std::memory_order_relaxed) == ChunkReader::Wide) {
    return scan_wide(s, n, stop, position, dst, count, limit);
  }
#else
  (void)limit;
#endif
  std::size_t element = position;  // a local: byte stores may alias anything and would force reloads
#if defined(__SSE2__)
  if (element < 3) return count;  // the number reader looks three bytes back
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i below_zero = _mm_set1_epi8('0' - 1);
  const __m128i above_nine = _mm_set1_epi8('9' + 1);
  const __m128i zero_char = _mm_set1_epi8('0');
  static constexpr std::uint32_t digit_masks[4] = {0, 0xFF0000, 0xFFFF00, 0xFFFFFF};
  auto mask = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
  std::uint64_t previous_digits = 0;
  std::uint64_t previous_commas = 1ull << 63;  // an element starts at the first byte
  std::uint64_t previous_zero_start = 0;
  for (std::size_t chunk = element; chunk < stop && chunk + 68 <= n; chunk += 64) {
    std::uint64_t commas = 0;
    std::uint64_t digits = 0;
    std::uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + chunk + 16 * i));
      __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(block, below_zero), _mm_cmplt_epi8(block, above_nine));
      commas |= mask(_mm_cmpeq_epi8(block, comma)) << (16 * i);
      digits |= mask(digit) << (16 * i);
      zeros |= mask(_mm_cmpeq_epi8(block, zero_char)) << (16 * i);
    }
    std::uint64_t in_range = stop - chunk >= 64 ? ~0ull : (1ull << (stop - chunk)) - 1;
    commas &= in_range;
    std::uint64_t starts = (commas << 1) | (previous_commas >> 63);
    std::uint64_t zero_starts = starts & zeros;
    std::uint64_t four_digits = digits & ((digits << 1) | (previous_digits >> 63)) &
                                ((digits << 2) | (previous_digits >> 62)) & ((digits << 3) | (previous_digits >> 61));
    std::uint64_t faults = ~(digits | commas) | four_digits | (starts & commas) | (zero_starts & (digits >> 1)) |
                           (previous_zero_start >> 63 & digits & 1);
    if ((faults & in_range) != 0) break;
    previous_digits = digits;
    previous_commas = commas;
    previous_zero_start = zero_starts;
    std::size_t first = count;
    std::size_t first_element = element;
    unsigned too_large = 0;
    while (commas != 0) {
      std::size_t end = chunk + static_cast<std::size_t>(std::countr_zero(commas));
      commas &= commas - 1;
      std::uint32_t word;
      std::memcpy(&word, s + end - 3, 4);  // the three bytes before the comma, and the comma
      std::uint32_t d = (word ^ 0x30303030u) & digit_masks[(end - element) & 3];
      unsigned value = ((d & 0xFF) * 10 + ((d >> 8) & 0xFF)) * 10 + (d >> 16);
      too_large |= static_cast<unsigned>(value > 255);
      dst[count++] = static_cast<std::uint8_t>(value);
      element = end + 1;
    }
    if (too_large != 0) {
      // Let the careful path find which element it was.
      count = first;
      element = first_element;
      break;
    }
  }
#else
  (void)s, (void)n, (void)stop, (void)dst;
#endif
  position = element;
  return count;
}

// Reads the common run of elements "d,", "dd,", "ddd," (no white space) starting at `p`, stopping
// before the first element it cannot take for sure; that one is left to the careful path.
// Writes into `dst` from `count` on and gives the new count; `p` is moved past what was taken.
std::size_t scan_simple_run(const char* s, std::size_t n, std::size_t& position, std::uint8_t* dst, std::size_t count,
                            std::size_t limit) {
  std::size_t p = position;
  while (true) {
    count = scan_chunks(s, n, n, p, dst, count, limit);
    // A chunk the fast reader could not take: one element the slower way, then chunks again.
    if (!scan_simple_element(s, n, p, dst, count)) break;
  }
  position = p;
  return count;
}

// Large arrays are split at commas into parts read at the same time; each part's place in the
// output comes from its comma count. The parts taken in order up to the first that stopped early
// stand; the sequential reader goes on from there, so the result is the same as reading alone.
struct ParallelStart {
  std::size_t position;
  std::size_t count;
};

constexpr std::size_t parallel_threshold = std::size_t{4} << 20;

ParallelStart scan_in_parts(std::string_view text, std::size_t p, std::vector<std::uint8_t>& bytes) {
  const char* s = text.data();
  const std::size_t n = text.size();
  unsigned parts = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::size_t> bounds{p};
  for (unsigned i = 1; i < parts; ++i) {
    std::size_t nominal = std::max(bounds.back(), p + (n - p) / parts * i);
    const void* hit = std::memchr(s + nominal, ',', n - nominal);
    if (hit == nullptr) break;
    bounds.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - s) + 1);
  }
  bounds.push_back(n);
  std::size_t count = bounds.size() - 1;

  std::vector<std::size_t> commas(count);
  std::vector<std::size_t> ends(count);
  std::vector<std::size_t> counts(count);
  auto run_parts = [&](auto work) {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) {
      try {
        threads.emplace_back(work, i);
      } catch (const std::system_error&) {
        work(i);  // no thread to be had: do the part here
      }
    }
    work(0);
    for (auto& thread : threads) thread.join();
  };
  run_parts([&](std::size_t i) { commas[i] = count_commas(text.substr(0, bounds[i + 1]), bounds[i]); });
  std::size_t total = 0;
  std::vector<std::size_t> offsets(count);
  for (std::size_t i = 0; i < count; ++i) {
    offsets[i] = total;
    total += commas[i];
  }
  bytes.resize(total + 1 + 8);
  std::uint8_t* dst = bytes.data();
  run_parts([&](std::size_t i) {
    ends[i] = bounds[i];
    // A part writes no further than where the next one starts.
    std::size_t limit = i + 1 < count ? offsets[i + 1] : bytes.size();
    counts[i] = scan_chunks(s, n, bounds[i + 1], ends[i], dst, offsets[i], limit);
  });
  for (std::size_t i = 0; i < count; ++i) {
    bool whole = ends[i] == bounds[i + 1] && counts[i] == offsets[i] + commas[i];
    if (!whole) return {ends[i], counts[i]};
  }
  return {n, total};
}

}  // namespace

bool wide_reader_available() {
  return best_reader() == ChunkReader::Wide;
}

void use_chunk_reader(ChunkReader reader) {
  if (reader == ChunkReader::Wide && !wide_reader_available()) return;
  g_reader.store(reader, std::memory_order_relaxed);
}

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

  std::size_t count = 0;
  // The wide reader keeps up with the pipe on one thread, leaving the cores to the encoder.
  if (n - p >= parallel_threshold && g_reader.load(std::memory_order_relaxed) == ChunkReader::Portable) {
    auto start = scan_in_parts(text, p, out.bytes);
    p = start.position;
    count = start.count;
  } else {
    // Every element but the last is followed by a comma, so this bounds the count.
    out.bytes.resize(count_commas(text, p) + 1 + 8);
  }
  std::uint8_t* dst = out.bytes.data();
  bool bad = false;

  while (true) {
    if (!bad) count = scan_simple_run(s, n, p, dst, count, out.bytes.size());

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
