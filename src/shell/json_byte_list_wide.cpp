// The byte-list scanner's AVX-512 readers. Only this file compiles code for AVX-512, each function
// under its own target attribute, so nothing here runs unless the scanner chose the wide reader.
#include "shell/json_index_impl.hpp"

#if defined(RAVLO_WIDE_READER)
#include <immintrin.h>

#include <bit>

namespace ravlo::shell::json_index::detail {

namespace {

[[gnu::target("avx512f,avx512bw,popcnt")]] std::size_t count_commas_avx512(const char* s, std::size_t n,
                                                                           std::size_t& i) {
  const __m512i comma = _mm512_set1_epi8(',');
  std::size_t count = 0;
  for (; i + 64 <= n; i += 64) {
    count += static_cast<std::size_t>(_mm_popcnt_u64(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(s + i), comma)));
  }
  return count;
}

// GCC 12's AVX-512 headers start some conversions from a deliberately undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")]] std::size_t scan_avx512(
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

}  // namespace

// Plain entries, so the callers need no target attribute; the attributed readers are never inlined
// into them anyway.
std::size_t count_commas_wide(const char* s, std::size_t n, std::size_t& i) {
  return count_commas_avx512(s, n, i);
}

std::size_t scan_wide(const char* s, std::size_t n, std::size_t stop, std::size_t& position, std::uint8_t* dst,
                      std::size_t count, std::size_t limit) {
  return scan_avx512(s, n, stop, position, dst, count, limit);
}

}  // namespace ravlo::shell::json_index::detail

#endif
