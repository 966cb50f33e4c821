// Chunk budget and cutting a text into trimmed pieces.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivo/core/chunk.hpp"
#include "kivo/core/text.hpp"

namespace kivo::core {

// White space enters neither count, so "你好 ab" gives 2 of 4, a share of 0.5. A text that is empty
// or all white space keeps the default share, which avoids a division by zero.
CjkShare cjk_share(std::string_view text) {
  CjkShare r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      c = b;
      ++pos;
    } else {
      c = decode_utf8_at(text, pos);
    }
    if (is_white_space(c)) continue;
    ++r.counted_chars;
    // Hangul Jamo do not count here: they rarely carry running text.
    if (is_cjk_wide(c)) ++r.cjk_chars;
  }
  if (r.counted_chars > 0) {
    r.share = static_cast<double>(r.cjk_chars) / static_cast<double>(r.counted_chars);
  }
  return r;
}

std::uint64_t chunk_char_budget(double share, std::uint64_t context_window) {
  // NaN clamps to 0 like any other out-of-range share.
  const double s = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
  // Falls in a straight line from 4.0 at share 0 to 1.0 at share 1, so the more CJK a text holds,
  // the fewer characters fit.
  const double factor = s * -3.0 + 4.0;
  // Takes 70% of the window, at most 4096: a window of 8192 gives 5734.4, cut to 4096, and at
  // share 0.5 the factor 2.5 makes the budget 10240.
  const double w = std::min(static_cast<double>(context_window) * 0.7, 4096.0);
  const double x = w * factor;
  std::uint64_t budget;
  if (!(x > 0.0)) {
    budget = 0;
  } else if (x >= 18446744073709551616.0) {
    budget = std::numeric_limits<std::uint64_t>::max();
  } else {
    budget = static_cast<std::uint64_t>(x);
  }
  // The floor holds for tiny windows too: a window of 0 still gives 200.
  return std::max<std::uint64_t>(budget, 200);
}

ChunkBudget chunk_budget(std::string_view text, std::uint64_t context_window) {
  ChunkBudget r;
  r.share = cjk_share(text).share;
  r.budget = chunk_char_budget(r.share, context_window);
  r.char_count = char_count(text);
  r.exceeds = r.char_count > r.budget;
  return r;
}

std::optional<TextSlice> next_trimmed_piece(std::string_view text, std::string_view separator,
                                            std::size_t& pos) {
  // `pos` is the caller's cursor and npos marks the end. With separator "||", " a ||b" gives "a"
  // at offset 1 and sets `pos` to 5, then gives "b" at offset 5 and sets npos.
  while (pos != std::string_view::npos && pos <= text.size()) {
    const std::size_t start = pos;
    std::size_t end;
    // An empty separator would match at `start` with length zero and the cursor would never
    // advance, so the whole text is taken as one piece.
    const std::size_t hit =
        separator.empty() ? std::string_view::npos : text.find(separator, start);
    if (hit == std::string_view::npos) {
      end = text.size();
      pos = std::string_view::npos;
    } else {
      end = hit;
      pos = hit + separator.size();
    }
    const std::string_view piece = text.substr(start, end - start);
    const std::string_view trimmed = trim(piece);
    if (!trimmed.empty()) {
      // The pointer difference is the number of bytes trimmed from the front, which makes the
      // offset a byte position in `text`; it relies on trim returning a view into `piece`.
      return TextSlice{trimmed, start + static_cast<std::size_t>(trimmed.data() - piece.data())};
    }
  }
  return std::nullopt;
}

std::vector<TextSlice> collect_chunks(std::string_view text, std::string_view separator) {
  std::vector<TextSlice> out;
  std::size_t pos = 0;
  while (auto piece = next_trimmed_piece(text, separator, pos)) out.push_back(*piece);
  return out;
}

}  // namespace kivo::core
