#pragma once
// UTF-8 checks shared by the content handler, the sidecar's line events and ffmpeg's log lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ravlo::utf8 {

/// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid(std::string_view bytes);

/// `bytes` as text, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

inline std::string lossy(std::span<const std::uint8_t> bytes) {
  return lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ravlo::utf8
