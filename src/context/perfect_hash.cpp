/*
 * Places n distinct keys in exactly n slots, so a lookup computes one index and needs no probing.
 * Builder and lookup share two steps: split turns a key into a bucket number and two offsets, and
 * displaced combines these with the bucket's pair into a slot. A lookup therefore needs the hash
 * key, displacements and slot count of one and the same build. A key outside the built set gets a
 * slot too, so the caller must compare it with the entry found there.
 */
#include "context/perfect_hash.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ravlo::context {

namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
};

// Starting from p[7] leaves p[0] in the lowest byte whatever the host's byte order, so hashes
// agree between machines.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Bucket count for an average of five keys per bucket.
std::size_t bucket_count(std::size_t keys) {
  return (keys + 4) / 5;
}

struct Split {
  std::uint32_t g, f1, f2;
};

Split split(std::string_view key, std::uint64_t hash_key) {
  Hash128 h = siphash13_128(key, 0, hash_key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

std::size_t displaced(const Split& s, Displacement d, std::size_t slots) {
  // The sum wraps at 32 bits before the modulo. With f1 = 3, f2 = 4 and the pair {2, 1}, 1 + 6 + 4
  // = 11 lands in slot 4 of 7.
  return (d.second + s.f1 * d.first + s.f2) % slots;
}

}  // namespace

Hash128 siphash_128(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le64(data + i);
    s.v3 ^= m;
    s.rounds(c);
    s.v0 ^= m;
  }
  unsigned char tail[8] = {};
  std::memcpy(tail, data + full, bytes.size() - full);
  // The length modulo 256 fills the top byte, above at most seven leftover bytes, so "a" and "a"
  // plus a zero byte give different words.
  std::uint64_t b = (static_cast<std::uint64_t>(bytes.size()) << 56) | load_le64(tail);
  s.v3 ^= b;
  s.rounds(c);
  s.v0 ^= b;
  s.v2 ^= 0xee;
  s.rounds(d);
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.rounds(d);
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                                             std::span<const Displacement> displacements, std::size_t slot_count) {
  if (displacements.empty() || slot_count == 0) return std::nullopt;
  Split s = split(key, hash_key);
  return displaced(s, displacements[s.g % displacements.size()], slot_count);
}

PerfectHash build_perfect_hash(std::span<const std::string_view> keys) {
  PerfectHash result;
  if (keys.empty()) return result;
  const std::size_t n = keys.size();
  const std::size_t buckets = bucket_count(n);
  // A fixed sequence of candidate keys keeps the build reproducible.
  std::uint64_t candidate = 0x52a4f1c3d5e6b7a9ULL;
  for (int attempt = 0; attempt < 1000;
       ++attempt, candidate = candidate * 6364136223846793005ULL + 1442695040888963407ULL) {
    std::vector<Split> splits;
    splits.reserve(n);
    // Equal keys get equal splits under every candidate, hence the same slot, so a duplicate fails
    // all 1000 attempts and ends in the throw.
    for (auto key : keys) splits.push_back(split(key, candidate));
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) members[splits[i].g % buckets].push_back(i);
    std::vector<std::size_t> bucket_order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) bucket_order[b] = b;
    // Full buckets are the hardest to fit and go first, while many slots are free. The stable sort
    // keeps ties in index order.
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    std::vector<Displacement> displacements(buckets, {0, 0});
    constexpr std::size_t free_slot = static_cast<std::size_t>(-1);
    std::vector<std::size_t> slots(n, free_slot);
    std::vector<std::size_t> tried;
    bool placed_all = true;
    for (std::size_t b : bucket_order) {
      if (members[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          tried.clear();
          bool fits = true;
          for (std::size_t i : members[b]) {
            std::size_t slot = displaced(splits[i], {d1, d2}, n);
            // slots covers earlier buckets; tried catches two keys of this bucket meeting in one
            // slot.
            if (slots[slot] != free_slot || std::find(tried.begin(), tried.end(), slot) != tried.end()) {
              fits = false;
              break;
            }
            tried.push_back(slot);
          }
          if (!fits) continue;
          // Slots are claimed once the whole bucket fits, so a rejected pair leaves nothing to
          // undo.
          for (std::size_t k = 0; k < tried.size(); ++k) slots[tried[k]] = members[b][k];
          displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (!placed_all) continue;
    result.hash_key = candidate;
    result.displacements = std::move(displacements);
    // n keys now fill n slots, so no free_slot marker is left.
    result.order = std::move(slots);
    return result;
  }
  throw std::runtime_error("no perfect hash found for the keys (are they distinct?)");
}

}  // namespace ravlo::context
