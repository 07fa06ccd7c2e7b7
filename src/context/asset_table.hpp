#pragma once
// The embedded web assets: Brotli streams under their URL paths, found by a perfect hash.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "context/perfect_hash.hpp"
#include "shell/context.hpp"

namespace ravlo::context {

struct AssetEntry {
  std::string_view key;   // "/index.html", "/assets/…"
  std::string_view data;  // the whole file as one Brotli stream
};

struct PageHashEntry {
  std::string_view key;
  std::span<const shell::ContentHash> hashes;
};

/// The stored form: constant data, never copied or changed.
struct AssetTableData {
  std::span<const AssetEntry> entries;  // in slot order
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const shell::ContentHash> script_hashes;
  std::span<const PageHashEntry> page_hash_entries;
  std::uint64_t page_hash_key = 0;
  std::span<const Displacement> page_hash_displacements;
};

/// The table generated from dist/ at build time.
const AssetTableData& embedded_assets();

/// Decodes a whole Brotli stream; nothing when it is damaged or truncated.
[[nodiscard]] std::optional<shell::Bytes> decode_brotli(std::string_view stream);

class AssetTable final : public shell::AssetSource {
 public:
  explicit AssetTable(const AssetTableData& data) : m_data(data) {}

  void setup_assets(const shell::AppHandle& app) const override;
  std::optional<shell::Bytes> read_asset(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::string_view>> list_assets() const override;
  std::vector<shell::ContentHash> page_csp_hashes(std::string_view page_key) const override;

  /// The entry stored under exactly `key`, without decoding.
  const AssetEntry* find(std::string_view key) const;

 private:
  const AssetTableData& m_data;
};

}  // namespace ravlo::context
