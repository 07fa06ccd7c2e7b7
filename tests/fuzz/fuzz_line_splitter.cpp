// Any bytes, in reads of any sizes, through the sidecar's line splitter: the lines put back
// together are the input, and every line but the last ends in its terminator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/sidecar.hpp"

using ravlo::shell::Bytes;
using ravlo::shell::LineSplitter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read size, so short and long reads both happen.
  std::size_t chunk = 1 + (static_cast<std::size_t>(data[0]) * 37) % LineSplitter::k_buffer_size;
  ++data;
  --size;
  LineSplitter splitter;
  Bytes joined;
  std::size_t used = 0;
  auto take = [&](const Bytes& line, bool last) {
    if (line.empty()) std::abort();
    std::uint8_t end = line.back();
    if (!last && end != '\n' && end != '\r') std::abort();
    joined.insert(joined.end(), line.begin(), line.end());
  };
  for (;;) {
    while (auto line = splitter.next_line()) take(*line, false);
    if (used == size) break;
    auto space = splitter.input_space();
    std::size_t n = std::min({chunk, space.size(), size - used});
    std::memcpy(space.data(), data + used, n);
    splitter.commit(n);
    used += n;
  }
  if (auto rest = splitter.finish()) take(*rest, true);
  if (joined != Bytes(data, data + size)) std::abort();
  return 0;
}
