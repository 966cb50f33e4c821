// Cutting a long text into chunks that fit one request: pieces at paragraphs, lines, sentence
// ends and hard cuts, packed greedily.

#include <algorithm>

#include "kivo/core/chunk.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/runs/chunks.hpp"

namespace kivo::desktop {
namespace {

// A piece as byte positions in the trimmed text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool ends_sentence(char32_t c) {
  switch (c) {
    case U'.': case U'!': case U'?': case U'\u3002': case U'\uFF01':
    case U'\uFF1F': case U'\uFF1B': case U';': case U'\u2026': case U'\n': return true;
    default: return false;
  }
}

class Splitter {
 public:
  Splitter(std::string_view whole, std::uint64_t budget) : t_(whole), budget_(budget) {}

  std::vector<Span> pieces() {
    for (const auto& paragraph : core::collect_chunks(t_, "\n\n")) {
      if (fits(paragraph.text)) {
        add(paragraph.text);
        continue;
      }
      for (const auto& line : core::collect_chunks(paragraph.text, "\n")) {
        if (fits(line.text)) {
          add(line.text);
        } else {
          sentences(line.text);
        }
      }
    }
    return std::move(out_);
  }

 private:
  bool fits(std::string_view s) const { return core::char_count(s) <= budget_; }

  // `s` is a view into the trimmed text.
  void add(std::string_view s) {
    const auto begin = static_cast<std::size_t>(s.data() - t_.data());
    out_.push_back(Span{begin, begin + s.size()});
  }

  void keep_trimmed(std::string_view s, void (Splitter::*then)(std::string_view)) {
    const std::string_view trimmed = core::trim(s);
    if (!trimmed.empty()) (this->*then)(trimmed);
  }

  void sentence(std::string_view s) {
    if (fits(s)) {
      add(s);
      return;
    }
    // No natural break fits: runs of exactly the budget, the last one shorter.
    std::size_t pos = 0;
    while (pos < s.size()) {
      const std::size_t from = pos;
      for (std::uint64_t n = 0; n < budget_ && pos < s.size(); ++n) core::decode_utf8_at(s, pos);
      keep_trimmed(s.substr(from, pos - from), &Splitter::add);
    }
  }
  void sentences(std::string_view line) {
    std::size_t cut = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
      const char32_t c = core::decode_utf8_at(line, pos);
      if (ends_sentence(c)) {
        keep_trimmed(line.substr(cut, pos - cut), &Splitter::sentence);
        cut = pos;
      }
    }
    keep_trimmed(line.substr(cut), &Splitter::sentence);
  }

  std::string_view t_;
  std::uint64_t budget_;
  std::vector<Span> out_;
};

}  // namespace

std::vector<TextChunk> split_into_chunks(std::string_view text, std::uint64_t budget) {
  // A budget of nothing would cut runs of no characters forever: one character is the least.
  budget = std::max<std::uint64_t>(budget, 1);
  const std::string_view t = core::trim(text);
  if (t.empty()) return {};
  const std::vector<Span> pieces = Splitter(t, budget).pieces();

  // Greedy packing: a chunk grows over the next piece while the stretch from its start to that
  // piece's end, separators included, still fits.
  std::vector<Span> chunks;
  std::uint64_t chars = 0;  // of the current chunk's stretch
  for (const Span& piece : pieces) {
    if (!chunks.empty()) {
      Span& current = chunks.back();
      const std::uint64_t grown = chars + core::char_count(t.substr(current.end, piece.end - current.end));
      if (grown <= budget) {
        current.end = piece.end;
        chars = grown;
        continue;
      }
    }
    chunks.push_back(piece);
    chars = core::char_count(t.substr(piece.begin, piece.end - piece.begin));
  }

  std::vector<TextChunk> out;
  out.reserve(chunks.size());
  std::size_t previous_end = 0;
  for (const Span& c : chunks) {
    out.push_back(TextChunk{std::string(t.substr(c.begin, c.end - c.begin)),
                            std::string(t.substr(previous_end, c.begin - previous_end)), out.size()});
    previous_end = c.end;
  }
  return out;
}

std::uint64_t attempt_chunk_budget(double cjk_share, std::string_view model) {
  return core::chunk_char_budget(cjk_share, core::context_window_for_model(model));
}

}  // namespace kivo::desktop
