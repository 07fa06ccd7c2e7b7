// The byte-list scanner: an array of small integers read straight into bytes, by a portable
// reader (SSE2 where there is one, split across threads for large arrays) or the AVX-512 one.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/json_index.hpp"
#include "shell/json_index_impl.hpp"
#include "shell/json_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravlo::shell::json_index {

using detail::ends_scalar;
using detail::is_digit;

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

// Commas from `pos` to the end: an upper bound on the elements of an array that starts before them.
std::size_t count_commas(std::string_view text, std::size_t pos) {
  const char* s = text.data() + pos;
  std::size_t n = text.size() - pos;
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(RAVLO_WIDE_READER)
  if (g_reader.load(std::memory_order_relaxed) == ChunkReader::Wide) count = detail::count_commas_wide(s, n, i);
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

// Reads whole 64-byte chunks of the common case "d,", "dd,", "ddd," (digits and commas only) from
// the element start `p`, taking only elements whose comma lies before `stop`. Stops at the first
// chunk it cannot take for sure, leaving that to the slower readers. Gives the new count.
// The chunks sit at fixed steps, so their masks do not depend on the elements before them and the
// loads overlap; the syntax is checked on the masks, and only the range per number.
std::size_t scan_chunks(const char* s, std::size_t n, std::size_t stop, std::size_t& position, std::uint8_t* dst,
                        std::size_t count, std::size_t limit) {
#if defined(RAVLO_WIDE_READER)
  if (g_reader.load(std::memory_order_relaxed) == ChunkReader::Wide) {
    return detail::scan_wide(s, n, stop, position, dst, count, limit);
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
