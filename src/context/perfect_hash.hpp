#pragma once
// The keyed perfect hash behind the embedded tables: SipHash-1-3 (128-bit output) of the key's
// bytes, a bucket from the upper half of the first word, and a displacement pair per bucket.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlo::context {

struct Hash128 {
  std::uint64_t h1 = 0, h2 = 0;
};

/// SipHash with `c` compression and `d` finalisation rounds and 128-bit output.
[[nodiscard]] Hash128 siphash_128(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d);

[[nodiscard]] inline Hash128 siphash13_128(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  return siphash_128(bytes, k0, k1, 1, 3);
}

using Displacement = std::pair<std::uint32_t, std::uint32_t>;

/// The slot `key` may occupy in a table of `slot_count` entries; nothing for an empty table.
[[nodiscard]] std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                                                           std::span<const Displacement> displacements,
                                                           std::size_t slot_count);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;  // order[slot] = index of the key placed there
};

/// Finds a hash key and displacements that place each of `keys` (distinct) in its own slot.
/// Deterministic: the same keys give the same result.
[[nodiscard]] PerfectHash build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace ravlo::context
