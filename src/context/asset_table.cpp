#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace ravlo::context {

std::optional<shell::Bytes> decode_brotli(std::string_view stream) {
  constexpr std::size_t chunk = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  shell::Bytes out;
  out.reserve(stream.size());
  const auto* input = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t consumed = 0;
  while (true) {
    // Feed at most one chunk at a time; the decoder keeps what it has not used.
    std::size_t offered = std::min(chunk, stream.size() - consumed);
    std::size_t available_in = offered;
    const std::uint8_t* next_in = input + consumed;
    BrotliDecoderResult result;
    do {
      // The decoder keeps its output in its own window; take it from there in chunks instead of
      // having it copied into zero-filled space first.
      std::size_t no_output = 0;
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &no_output, nullptr, nullptr);
      // Asking for room while holding nothing would loop forever; treat it as damage.
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && !BrotliDecoderHasMoreOutput(state.get()))
        return std::nullopt;
      while (BrotliDecoderHasMoreOutput(state.get())) {
        std::size_t taken = chunk;
        const std::uint8_t* bytes = BrotliDecoderTakeOutput(state.get(), &taken);
        out.insert(out.end(), bytes, bytes + taken);
      }
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    consumed += offered - available_in;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the generator wrote.
        if (consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return std::nullopt;
    }
  }
}

void AssetTable::setup_assets(const shell::AppHandle&) const {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto slot = perfect_hash_slot(key, m_data.hash_key, m_data.displacements, m_data.entries.size());
  if (!slot) return nullptr;
  const AssetEntry& entry = m_data.entries[*slot];
  return entry.key == key ? &entry : nullptr;
}

std::optional<shell::Bytes> AssetTable::read_asset(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decode_brotli(entry->data);
}

std::vector<std::pair<std::string_view, std::string_view>> AssetTable::list_assets() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(m_data.entries.size());
  for (const auto& entry : m_data.entries) out.emplace_back(entry.key, entry.data);
  return out;
}

std::vector<shell::ContentHash> AssetTable::page_csp_hashes(std::string_view page_key) const {
  std::vector<shell::ContentHash> out(m_data.script_hashes.begin(), m_data.script_hashes.end());
  auto slot = perfect_hash_slot(page_key, m_data.page_hash_key, m_data.page_hash_displacements,
                                m_data.page_hash_entries.size());
  if (slot && m_data.page_hash_entries[*slot].key == page_key)
    for (const auto& hash : m_data.page_hash_entries[*slot].hashes) out.push_back(hash);
  return out;
}

}  // namespace ravlo::context
