#pragma once
// A small read-only JSON document for stream payloads.
//
// Every streamed reply is hundreds or thousands of small JSON payloads of which
// we read three or four members. Building a general DOM (maps, owned strings)
// for each one costs more than everything else the stream parser does, so this
// reader validates the payload in one pass and records its values as flat nodes
// that point into the payload text; strings are unescaped only when read.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::core::detail {

class PayloadJson {
 public:
  enum class Type : std::uint8_t { Null, False, True, Number, String, Array, Object };
  using NodeId = std::uint32_t;
  static constexpr NodeId kNone = 0xFFFFFFFFu;
  // Deeper documents are refused rather than risking the stack.
  static constexpr int kMaxDepth = 128;

  // Reads a whole document (RFC 8259: one value with optional white space
  // around it). Returns false, and leaves no usable document, when the text is
  // not valid JSON.
  bool parse(std::string_view text);

  // Gives back the node storage when a large document left it big, so a
  // reused reader keeps only what ordinary payloads need.
  void shrink(std::size_t keep_nodes) {
    if (nodes_.capacity() > keep_nodes) std::vector<Node>().swap(nodes_);
  }

  NodeId root() const { return nodes_.empty() ? kNone : 0; }
  Type type(NodeId id) const { return nodes_[id].type; }

  // The value at a path of member names and array indices (a JSON pointer
  // split into its tokens). When an object repeats a member name, the last one
  // counts, as in the common DOM readers.
  NodeId find(NodeId from, std::initializer_list<std::string_view> path) const;
  NodeId member(NodeId object, std::string_view name) const;
  NodeId element(NodeId array, std::string_view index_token) const;

  // The unescaped text of a string node; none for any other type.
  std::optional<std::string> string(NodeId id) const;
  // A non-negative integer written without fraction or exponent that fits in
  // 64 bits; none for anything else.
  std::optional<std::uint64_t> unsigned_integer(NodeId id) const;

 private:
  struct Node {
    explicit Node(Type t) : type(t) {}
    Type type;
    bool key_escaped = false;  // the member name holds escapes
    bool escaped = false;      // the string value holds escapes
    NodeId next = kNone;       // next element or member of the same parent
    NodeId first = kNone;      // first child of an array or object
    std::string_view key;      // member name as written, without quotes
    std::string_view raw;      // string contents without quotes, or number literal
  };

  NodeId parse_value(int depth);
  NodeId parse_container(int depth, Type type);
  bool parse_string(std::string_view& out, bool& escaped);
  bool parse_number();
  void skip_ws();
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  static void unescape(std::string_view raw, std::string& out);

  std::vector<Node> nodes_;
  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace kivo::core::detail
