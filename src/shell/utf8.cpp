#include "shell/utf8.hpp"

namespace ravlo::utf8 {

namespace {

// Length of the well-formed sequence at the start of `s`, or 0 when it is invalid; then `bad` is
// how many bytes one U+FFFD replaces (the maximal subpart).
std::size_t sequence(std::string_view s, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      bad = i;
      return 0;
    }
    unsigned char b = byte(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xbf;
    if (b < l || b > h) {
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

std::size_t ascii_run(std::string_view bytes, std::size_t i) {
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i = ascii_run(bytes, i);
    if (i >= bytes.size()) break;
    std::size_t bad = 1;
    std::size_t length = sequence(bytes.substr(i), bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case: copy them whole.
    std::size_t run = ascii_run(bytes, i);
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    std::size_t bad = 1;
    std::size_t length = sequence(bytes.substr(i), bad);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      i += bad;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace ravlo::utf8
