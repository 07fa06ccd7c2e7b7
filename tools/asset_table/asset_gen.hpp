#pragma once
// Turns a directory of built front-end files into the embedded asset table's source.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"
#include "context/perfect_hash.hpp"

namespace ravlo::tools {

struct SourceFile {
  std::string key;      // "/" + path relative to the directory, "/" separated
  std::string content;  // the file's bytes
};

/// Every regular file under `dir`, sorted by key. Throws on I/O errors.
std::vector<SourceFile> collect_files(const std::filesystem::path& dir);

/// One Brotli stream (quality 11, window 22).
std::string brotli_compress(std::string_view bytes);

/// "'sha256-<base64>'"
std::string csp_sha256_source(std::string_view bytes);

struct GeneratedTable {
  std::vector<std::string> keys;     // in slot order
  std::vector<std::string> streams;  // compressed, same order
  context::PerfectHash hash;
  std::string script_hash;
};

/// Compresses every file (in parallel) and places the keys with the perfect hash.
GeneratedTable generate_table(const std::vector<SourceFile>& files);

/// The C++ source that defines `context::embedded_assets()`.
std::string render_source(const GeneratedTable& table);

/// A table held in memory, for tests that build one from a fixture.
class OwnedAssetTable {
 public:
  explicit OwnedAssetTable(GeneratedTable table);
  OwnedAssetTable(const OwnedAssetTable&) = delete;
  OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;
  const context::AssetTableData& data() const { return m_data; }
  /// Lets a test damage a stored stream.
  void replace_stream(std::string_view key, std::string stream);
  const std::string& stream(std::string_view key) const;

 private:
  void relink();
  GeneratedTable m_table;
  std::vector<context::AssetEntry> m_entries;
  std::vector<shell::ContentHash> m_script_hashes;
  context::AssetTableData m_data;
};

}  // namespace ravlo::tools
