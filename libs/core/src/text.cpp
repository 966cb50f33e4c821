// White space, trimming and case mapping over UTF-8 text.

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>
#include <stdexcept>

#include "kivo/core/text.hpp"

namespace kivo::core {

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the lead byte of the last character (at most 3 continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    const char32_t c = decode_utf8_at(s, next);
    // If the sequence does not end exactly here the last byte is part of an
    // invalid subpart, which is never white space.
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string plain_line_breaks(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      plain.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      plain.push_back('\n');
      i += 2;
    } else {
      plain.push_back(text[i]);
    }
  }
  return plain;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU case map unavailable");
    return m;
  }();
  return map.get();
}

}  // namespace

namespace {

// Appends the lower-cased form of valid UTF-8 `src` (at most kMaxPiece bytes).
void append_lower(std::string& out, std::string_view src) {
  // Lower-casing can grow a text (one "İ" becomes three bytes); start with
  // some head room and retry with the exact size on overflow.
  const std::size_t base = out.size();
  std::size_t room = src.size() + src.size() / 4 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(base + room);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len =
        ucasemap_utf8ToLower(root_case_map(), out.data() + base, static_cast<int32_t>(room),
                             src.data(), static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      room = static_cast<std::size_t>(len);
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(base + static_cast<std::size_t>(len));
    return;
  }
  throw std::runtime_error("ICU lower-casing failed");
}

// ICU takes 32-bit lengths; longer texts are lower-cased piece by piece,
// cut at a blank where possible so that word context (final sigma) holds.
constexpr std::size_t kMaxPiece = std::size_t{1} << 28;

}  // namespace

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  const std::string src = utf8_lossy(s);
  std::string out;
  out.reserve(src.size() + src.size() / 4 + 16);
  std::string_view rest = src;
  while (rest.size() > kMaxPiece) {
    std::size_t cut = kMaxPiece;
    const std::size_t blank = rest.find_last_of(" \n", cut);
    if (blank != std::string_view::npos && cut - blank < 4096) {
      cut = blank + 1;
    } else {
      while ((static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
    }
    append_lower(out, rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  append_lower(out, rest);
  return out;
}

}  // namespace kivo::core
