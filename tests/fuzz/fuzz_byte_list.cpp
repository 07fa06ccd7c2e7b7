// The byte-list scanner against a slow reader built on the JSON library: for an array of numbers,
// both give the same bytes, or the same cause for the first element that is not a u8; a text the
// scanner accepts is valid JSON up to the end it gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/json_index.hpp"

namespace ji = ravlo::shell::json_index;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t pos = ji::skip_ws(text, 0);
  if (pos >= text.size() || text[pos] != '[') return 0;

  ji::ByteList fast;
  auto end = ji::scan_byte_list(text, pos, fast);

  // The reference reads the value at `pos` strictly, then converts it element by element.
  std::size_t ref_end = 0;
  auto ref = ji::parse_value(text, pos, ref_end);
  if (end.has_value() != ref.has_value()) {
    std::fprintf(stderr, "scanner %s, reference %s\n", end ? "accepted" : end.error().c_str(),
                 ref ? "accepted" : ref.error().c_str());
    std::abort();
  }
  if (!end) return 0;
  if (*end != ref_end || !ref->is_array()) std::abort();

  std::vector<std::uint8_t> bytes;
  std::optional<std::string> bad;
  for (const auto& element : *ref) {
    if (auto cause = ji::u8_element_cause(element)) {
      bad = std::move(cause);
      break;
    }
    bytes.push_back(element.get<std::uint8_t>());
  }
  if (bad != fast.bad_element) {
    std::fprintf(stderr, "scanner cause %s, reference cause %s\n", fast.bad_element.value_or("-").c_str(),
                 bad.value_or("-").c_str());
    std::abort();
  }
  if (!bad && bytes != fast.bytes) std::abort();
  return 0;
}
