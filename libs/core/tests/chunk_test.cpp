#include "kivo/core/chunk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kivo::core {
namespace {

TEST(ChunkBudget, CharBudgetTable) {
  struct Case {
    double share;
    std::uint64_t window, budget;
  };
  const Case cases[] = {
      {0.0, 8192, 16384}, {0.5, 8192, 10240}, {1.0, 8192, 4096}, {0.0, 4096, 11468},
      {1.0, 4096, 2867},  {0.0, 1000, 2800},  {0.0, 100, 280},   {1.0, 100, 200},
      {0.0, 0, 200},      {-2.0, 8192, 16384}, {7.0, 8192, 4096},
      {0.0, std::numeric_limits<std::uint64_t>::max(), 16384},
      {std::nan(""), 8192, 16384},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_char_budget(c.share, c.window), c.budget)
        << "share " << c.share << " window " << c.window;
  }
}

TEST(ChunkBudget, CjkShare) {
  struct Case {
    std::string text;
    double share;
    std::size_t cjk, counted;
  };
  const Case cases[] = {
      {"", 0.0, 0, 0},
      {" \t\n\xE3\x80\x80", 0.0, 0, 0},  // blanks, U+3000 included
      {"中 a", 0.5, 1, 2},
      {"中。", 0.5, 1, 2},  // the ideographic full stop counts but is not CJK
      {"カ한㐀", 1.0, 3, 3},
      {"ᄀa", 0.0, 0, 2},  // Hangul Jamo are not counted as CJK here
  };
  for (const auto& c : cases) {
    const CjkShare s = cjk_share(c.text);
    EXPECT_DOUBLE_EQ(s.share, c.share) << c.text;
    EXPECT_EQ(s.cjk_chars, c.cjk) << c.text;
    EXPECT_EQ(s.counted_chars, c.counted) << c.text;
    const double as_double = cjk_share(c.text);
    EXPECT_DOUBLE_EQ(as_double, c.share);
  }
}

TEST(ChunkBudget, WholeTextAgainstItsOwnBudget) {
  // Latin text at window 100: budget 280 characters.
  EXPECT_FALSE(chunk_budget(std::string(280, 'a'), 100));
  const ChunkBudget over = chunk_budget(std::string(281, 'a'), 100);
  EXPECT_TRUE(over);
  EXPECT_EQ(over.budget, 280u);
  EXPECT_EQ(over.char_count, 281u);
  EXPECT_DOUBLE_EQ(over.share, 0.0);
  // Characters, not bytes: 200 Han characters are 600 bytes but fit the floor of 200.
  std::string han;
  for (int i = 0; i < 200; ++i) han += "中";
  EXPECT_FALSE(chunk_budget(han, 100));
  EXPECT_TRUE(chunk_budget(han + "中", 100));
  // Blanks count in the character count though not in the share.
  EXPECT_TRUE(chunk_budget(han + "     ", 100));
}

TEST(CollectChunks, TrimmedNonEmptyPiecesWithOffsets) {
  struct Case {
    std::string text, sep;
    std::vector<TextSlice> pieces;
  };
  const std::string ideo = "\xE3\x80\x80";
  const Case cases[] = {
      {"a\n\n\n\nb", "\n\n", {{"a", 0}, {"b", 5}}},
      {"  \n\n  ", "\n\n", {}},
      {" a \n\nb\n\n", "\n\n", {{"a", 1}, {"b", 5}}},
      {"", "\n\n", {}},
      {"one\ntwo\n\n" + ideo + "three", "\n\n", {{"one\ntwo", 0}, {"three", 12}}},
      {"a\n\n\nb", "\n\n", {{"a", 0}, {"b", 4}}},  // left to right, no overlap
      {"x\ny", "\n", {{"x", 0}, {"y", 2}}},
      {" whole ", "", {{"whole", 1}}},  // an empty separator does not split
  };
  for (const auto& c : cases) {
    const auto got = collect_chunks(c.text, c.sep);
    ASSERT_EQ(got.size(), c.pieces.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.pieces[i].text) << c.text;
      EXPECT_EQ(got[i].offset, c.pieces[i].offset) << c.text;
      // The slice is a view into the text at its offset.
      EXPECT_EQ(got[i].text.data(), std::string_view(c.text).data() + got[i].offset);
    }
  }
}

TEST(CollectChunks, StepByStep) {
  const std::string_view text = "\n\na\n\n \n\nb";
  std::size_t pos = 0;
  auto first = next_trimmed_piece(text, "\n\n", pos);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "a");
  auto second = next_trimmed_piece(text, "\n\n", pos);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "b");
  EXPECT_EQ(second->offset, 8u);
  EXPECT_FALSE(next_trimmed_piece(text, "\n\n", pos));
  EXPECT_FALSE(next_trimmed_piece(text, "\n\n", pos));  // stays at the end
}

}  // namespace
}  // namespace kivo::core
