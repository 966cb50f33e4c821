/*
 * Checks UTF-8 one sequence at a time. The lead byte fixes the length and narrows the second
 * byte's range, which excludes overlong forms, surrogates and values beyond U+10FFFF.
 */
#include "utf8.hpp"

namespace kivo::json::detail {
namespace {

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Requires a non-empty s, as the first byte is read unconditionally.
std::size_t utf8_sequence(std::string_view s, bool* ill_formed, bool maximal_subpart) {
  *ill_formed = false;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;       // no overlong forms
    if (c == 0xED) hi = 0x9F;       // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;       // no overlong forms
    if (c == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
  } else {
    *ill_formed = true;
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size()) break;
    unsigned char x = b(i);
    bool ok = i == 1 ? (x >= lo && x <= hi) : cont(x);
    if (!ok) break;
  }
  if (i == need + 1) return i;
  *ill_formed = true;
  // For E2 82 41 the loop stops at i = 2: the maximal subpart is 2 bytes, otherwise 1. Neither is
  // 0, so callers always advance.
  return maximal_subpart ? i : 1;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    bool bad = false;
    // The rest is never empty here, because i is below the size.
    std::size_t n = utf8_sequence(s.substr(i), &bad);
    if (bad) return false;
    i += n;
  }
  return true;
}

}  // namespace kivo::json::detail
