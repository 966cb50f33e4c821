#pragma once
// Chunked translation of a long text: cutting the text into chunks that fit one request, and
// the budget of each attempt.
//
// A chunk is a contiguous slice of the trimmed text; its lead is the text between the end of
// the chunk before it and its start (empty for the first), so that the leads and chunks in
// order give the trimmed text back. Pieces are cut at paragraphs, then lines, then sentence
// ends, then every budget's worth of characters, and packed greedily into chunks of at most
// the budget (characters are Unicode scalar values).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

struct TextChunk {
  std::string text;
  std::string lead;
  std::size_t index = 0;
  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// Never fails; a text that is empty after trimming gives no chunks; a budget below 1 counts
// as 1.
std::vector<TextChunk> split_into_chunks(std::string_view text, std::uint64_t budget);

// Characters per chunk for a model, from the run's CJK share: 4 characters a token without CJK
// down to 1 with CJK only, over 70 % of the model's context window but at most 4096 tokens;
// at least 200.
std::uint64_t attempt_chunk_budget(double cjk_share, std::string_view model);

// At most this many chunk requests of one attempt are in flight.
inline constexpr std::size_t kMaxChunksInFlight = 4;

}  // namespace kivo::desktop
