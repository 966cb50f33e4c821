#pragma once
// Finds which of many glossary terms occur in a text in one pass over the
// text (Aho-Corasick), so that matching a whole glossary costs about the
// same as reading the text once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kivo::core::detail {

class TermMatcher {
 public:
  // Terms made of ASCII bytes only match as whole words: the bytes right
  // before and after an occurrence must not be ASCII letters or digits.
  // Other terms match anywhere. Empty terms never match. The views must
  // outlive the matcher.
  explicit TermMatcher(std::span<const std::string_view> terms);

  // found[i] tells whether terms[i] occurs in `text`.
  std::vector<bool> find(std::string_view text) const;

 private:
  struct Node {
    std::int32_t fail = 0;
    std::int32_t output = -1;   // nearest node on the fail chain that ends a term
    std::int32_t term = -1;     // unique term ending exactly here
    std::int32_t parent = 0;
    std::uint32_t depth = 0;
    std::uint32_t first_child = 0;  // children in child_bytes_/child_nodes_
    std::uint32_t child_count = 0;
    unsigned char byte = 0;
  };
  struct UniqueTerm {
    std::size_t length;
    bool whole_word;
  };

  std::int32_t child(std::int32_t node, unsigned char byte) const;
  std::int32_t step(std::int32_t state, unsigned char byte) const;

  std::vector<std::int32_t> term_of_input_;  // unique term per input, -1 when empty
  std::vector<UniqueTerm> unique_;
  std::vector<Node> nodes_;
  std::array<std::int32_t, 256> root_children_{};
  std::vector<unsigned char> child_bytes_;
  std::vector<std::int32_t> child_nodes_;
};

}  // namespace kivo::core::detail
