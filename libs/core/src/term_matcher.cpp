/*
 * Finds which of many terms occur in a text in one pass over its bytes, using an Aho-Corasick
 * automaton. The constructor builds a trie from the sorted terms, then its child lists, then the
 * fail and output links, and each stage needs the one before it. find() moves through the finished
 * automaton with step() and changes no member. Equal terms share one entry, empty terms are never
 * found, and ASCII terms count only as whole words.
 */
#include "term_matcher.hpp"

#include <algorithm>
#include <numeric>

#include "kivo/core/text.hpp"

namespace kivo::core::detail {
namespace {

// Underscores and bytes of non-ASCII characters are not included, so they count as word
// boundaries: "foo" is found in "foo_bar".
inline bool is_ascii_alnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

}  // namespace

inline std::int32_t TermMatcher::child(std::int32_t node, unsigned char byte) const {
  // The root has a direct table of its own, and its -1 entries mean no child. Other nodes scan
  // their slice of the child arrays.
  if (node == 0) return root_children_[byte];
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  const std::uint32_t end = n.first_child + n.child_count;
  for (std::uint32_t i = n.first_child; i < end; ++i) {
    if (child_bytes_[i] == byte) return child_nodes_[i];
  }
  return -1;
}

// Falls back along fail links to ever shorter suffixes until one can take the byte. The loop ends
// because each link leads to a shallower node, and at the root an unmatched byte is dropped.
inline std::int32_t TermMatcher::step(std::int32_t state, unsigned char byte) const {
  for (;;) {
    const std::int32_t next = child(state, byte);
    if (next >= 0) return next;
    if (state == 0) return 0;
    state = nodes_[static_cast<std::size_t>(state)].fail;
  }
}

TermMatcher::TermMatcher(std::span<const std::string_view> terms)
    : term_of_input_(terms.size(), -1) {
  root_children_.fill(-1);
  nodes_.emplace_back();

  // Sorted terms share their prefixes with the term before them, so the
  // trie grows along one path at a time without any lookups, and equal
  // terms end up next to each other.
  std::vector<std::size_t> order(terms.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions are sorted instead of the terms, so term_of_input_ keeps the caller's order.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return terms[a] < terms[b]; });

  std::vector<std::int32_t> path{0};  // path[d] = node of the previous term at depth d
  std::string_view previous;
  std::int32_t previous_id = -1;
  for (const std::size_t i : order) {
    const std::string_view term = terms[i];
    // Leaves -1 for this input, which find() reports as not found.
    if (term.empty()) continue;
    if (previous_id >= 0 && term == previous) {
      term_of_input_[i] = previous_id;
      continue;
    }
    std::size_t common = 0;
    while (common < term.size() && common < previous.size() && term[common] == previous[common]) {
      ++common;
    }
    // Cuts the path back to the shared prefix. With "cat" after "car", common is 2, the nodes for
    // "c" and "ca" stay, and one new node is made for the t.
    path.resize(common + 1);
    for (std::size_t d = common; d < term.size(); ++d) {
      Node n;
      n.parent = path[d];
      n.byte = static_cast<unsigned char>(term[d]);
      n.depth = static_cast<std::uint32_t>(d + 1);
      path.push_back(static_cast<std::int32_t>(nodes_.size()));
      nodes_.push_back(n);
    }
    const auto id = static_cast<std::int32_t>(unique_.size());
    unique_.push_back(UniqueTerm{term.size(), is_ascii(term)});
    nodes_[static_cast<std::size_t>(path.back())].term = id;
    term_of_input_[i] = id;
    previous = term;
    previous_id = id;
  }

  // Children lists: nodes were created in lexicographic order, so each
  // node's children come out sorted by byte.
  for (std::size_t v = 1; v < nodes_.size(); ++v) {
    ++nodes_[static_cast<std::size_t>(nodes_[v].parent)].child_count;
  }
  std::uint32_t offset = 0;
  for (Node& n : nodes_) {
    n.first_child = offset;
    offset += n.child_count;
    // The counts have become offsets, so they restart at 0 and serve as fill positions in the next
    // loop, which brings them back to their old values.
    n.child_count = 0;
  }
  child_bytes_.resize(offset);
  child_nodes_.resize(offset);
  for (std::size_t v = 1; v < nodes_.size(); ++v) {
    Node& p = nodes_[static_cast<std::size_t>(nodes_[v].parent)];
    const std::uint32_t slot = p.first_child + p.child_count++;
    child_bytes_[slot] = nodes_[v].byte;
    child_nodes_[slot] = static_cast<std::int32_t>(v);
    if (nodes_[v].parent == 0) root_children_[nodes_[v].byte] = static_cast<std::int32_t>(v);
  }

  // Fail links need those of shallower nodes first: visit by depth.
  std::uint32_t max_depth = 0;
  for (const Node& n : nodes_) max_depth = std::max(max_depth, n.depth);
  // A counting sort: after the sums, start[d] is the first slot for depth d, and it moves on as
  // nodes are placed.
  std::vector<std::size_t> start(max_depth + 2, 0);
  for (const Node& n : nodes_) ++start[n.depth + 1];
  for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
  std::vector<std::int32_t> by_depth(nodes_.size());
  for (std::size_t v = 0; v < nodes_.size(); ++v) {
    by_depth[start[nodes_[v].depth]++] = static_cast<std::int32_t>(v);
  }
  for (const std::int32_t v : by_depth) {
    Node& n = nodes_[static_cast<std::size_t>(v)];
    if (n.depth <= 1) continue;  // root and its children fail to the root
    // The parent is shallower, so its link is final by now. With "she" and "he", the node for
    // "she" fails to the one for "he".
    n.fail = step(nodes_[static_cast<std::size_t>(n.parent)].fail, n.byte);
    const Node& f = nodes_[static_cast<std::size_t>(n.fail)];
    // Points to the longest proper suffix that is itself a term, so find() skips suffixes that are
    // not.
    n.output = f.term >= 0 ? n.fail : f.output;
  }
}

std::vector<bool> TermMatcher::find(std::string_view text) const {
  std::vector<char> found_unique(unique_.size(), 0);
  std::size_t remaining = unique_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::int32_t state = 0;
  // Stops as soon as each distinct term has been found, and at once when there are none.
  for (std::size_t i = 0; i < n && remaining > 0; ++i) {
    state = step(state, bytes[i]);
    const Node& here = nodes_[static_cast<std::size_t>(state)];
    // Visits the terms that end at this byte, longest first.
    for (std::int32_t t = here.term >= 0 ? state : here.output; t >= 0;
         t = nodes_[static_cast<std::size_t>(t)].output) {
      const auto id = static_cast<std::size_t>(nodes_[static_cast<std::size_t>(t)].term);
      if (found_unique[id]) continue;
      const UniqueTerm& u = unique_[id];
      if (u.whole_word) {
        // Cannot go below 0, since a matched term is no longer than the bytes read so far. In "a
        // cat" the t is at i = 4, so begin is 2 and end is 5.
        const std::size_t begin = i + 1 - u.length;
        const std::size_t end = i + 1;
        // A failed boundary leaves the term open for a later place: in "concat cat" the second
        // "cat" counts.
        if (begin > 0 && is_ascii_alnum(bytes[begin - 1])) continue;
        if (end < n && is_ascii_alnum(bytes[end])) continue;
      }
      found_unique[id] = 1;
      --remaining;
    }
  }
  std::vector<bool> found(term_of_input_.size(), false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Maps the distinct terms back to the inputs, so duplicates get the same answer.
    found[i] = term_of_input_[i] >= 0 && found_unique[static_cast<std::size_t>(term_of_input_[i])] != 0;
  }
  return found;
}

}  // namespace kivo::core::detail
