#pragma once
// How much text one request may carry, and cutting a text into pieces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kivo::core {

// The share of CJK characters (kana U+3040..U+30FF, Han U+4E00..U+9FFF and
// U+3400..U+4DBF, Hangul syllables U+AC00..U+D7AF) among the characters
// that are not white space. Converts to the share itself.
struct CjkShare {
  double share = 0.0;        // cjk_chars / counted_chars, 0.0 when nothing counted
  std::size_t cjk_chars = 0;
  std::size_t counted_chars = 0;  // characters that are not White_Space
  operator double() const noexcept { return share; }
};

CjkShare cjk_share(std::string_view text);

// Characters per chunk for a text of the given CJK share and a model of the
// given context window: 4 characters per token without CJK down to 1 with
// CJK only, over 70 % of the window but at most 4096 tokens; at least 200.
std::uint64_t chunk_char_budget(double share, std::uint64_t context_window);

// The budget of a whole text and whether the text exceeds it.
struct ChunkBudget {
  std::uint64_t budget = 0;   // chunk_char_budget of the text's own share
  std::size_t char_count = 0; // characters of the whole, untrimmed text
  double share = 0.0;         // the text's cjk_share
  bool exceeds = false;       // char_count > budget
  explicit operator bool() const noexcept { return exceeds; }
};

ChunkBudget chunk_budget(std::string_view text, std::uint64_t context_window);

// A piece of a text together with its byte offset in that text.
struct TextSlice {
  std::string_view text;
  std::size_t offset = 0;
  bool operator==(const TextSlice&) const = default;
};

// One step of cutting `text` at `separator`. `pos` is the byte where the
// next piece starts (0 at first); the step takes pieces up to the next
// separator until one is non-empty after trimming White_Space, returns it
// and moves `pos` past its separator (std::string_view::npos after the last
// piece). Returns nothing at the end. An empty separator never splits.
std::optional<TextSlice> next_trimmed_piece(std::string_view text, std::string_view separator,
                                            std::size_t& pos);

// All trimmed, non-empty pieces of `text` between occurrences of
// `separator` (matched left to right, without overlap), in order.
std::vector<TextSlice> collect_chunks(std::string_view text, std::string_view separator);

}  // namespace kivo::core
