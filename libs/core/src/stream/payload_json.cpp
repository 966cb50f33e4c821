/*
 * Checks a JSON text in one recursive pass and answers lookups on the result by walking linked
 * nodes. parse_value and parse_container call each other and append to one flat vector, with a
 * parent before its children, so the root is node 0 after a successful parse. Nodes refer to each
 * other by index and to the text by view, so the text must stay alive and unchanged while they are
 * read. find() moves down through member() and element(), and string() or unsigned_integer() then
 * decodes the value. The decoders rely on the checks made while parsing and do not repeat them.
 */
#include "stream/payload_json.hpp"

#include <charconv>

#include "kivo/core/text.hpp"
#include "kivo/json/read.hpp"

namespace kivo::core::detail {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the four hex digits at text[at..at+4); -1 when they are not hex digits.
long read_hex4(std::string_view text, std::size_t at) {
  // Checked first so that an escape cut off by the end of the text is refused and not read past
  // its end.
  if (at + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = hex_digit_value(text[at + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool keys_equal(std::string_view raw, bool escaped, std::string_view name, std::string& scratch,
                void (*unescape)(std::string_view, std::string&)) {
  if (!escaped) return raw == name;
  scratch.clear();
  unescape(raw, scratch);
  return scratch == name;
}

}  // namespace

bool PayloadJson::parse(std::string_view text) {
  nodes_.clear();
  text_ = text;
  pos_ = 0;
  failed_ = false;
  skip_ws();
  parse_value(0);
  skip_ws();
  // Text left after the value, as in "{} x", is an error. Clearing the nodes makes root() return
  // kNone, so lookups from it on a refused document find nothing.
  if (failed_ || pos_ != text_.size()) {
    nodes_.clear();
    return false;
  }
  return true;
}

void PayloadJson::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

PayloadJson::NodeId PayloadJson::parse_value(int depth) {
  // The root has depth 0, so a value at depth 128 is still read and one at 129 is refused. Empty
  // text and a value missing at the end fail here too.
  if (failed_ || pos_ >= text_.size() || depth > kMaxDepth) {
    failed_ = true;
    return kNone;
  }
  // The index the next push_back will fill. It holds because nothing is added before this value's
  // own node.
  const auto id = static_cast<NodeId>(nodes_.size());
  const char c = text_[pos_];
  switch (c) {
    case '{':
      return parse_container(depth, Type::Object);
    case '[':
      return parse_container(depth, Type::Array);
    case '"': {
      Node node{Type::String};
      if (!parse_string(node.raw, node.escaped)) {
        failed_ = true;
        return kNone;
      }
      nodes_.push_back(node);
      return id;
    }
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      // substr() stops at the end of the text, so a cut-off "tru" compares unequal. In "truex" the
      // word passes and the caller refuses the x.
      if (text_.substr(pos_, word.size()) != word) {
        failed_ = true;
        return kNone;
      }
      pos_ += word.size();
      nodes_.push_back(Node(c == 't' ? Type::True : c == 'f' ? Type::False : Type::Null));
      return id;
    }
    default: {
      const std::size_t start = pos_;
      if (!parse_number()) {
        failed_ = true;
        return kNone;
      }
      Node node{Type::Number};
      node.raw = text_.substr(start, pos_ - start);
      nodes_.push_back(node);
      return id;
    }
  }
}

// At '{' or '[': reads the members up to the closing bracket and links them in order; an
// object's members carry their names.
PayloadJson::NodeId PayloadJson::parse_container(int depth, Type type) {
  const auto id = static_cast<NodeId>(nodes_.size());
  const bool object = type == Type::Object;
  const char close = object ? '}' : ']';
  // Pushed before any child is read, which keeps the parent's index lower than those of its
  // children.
  nodes_.push_back(Node(type));
  ++pos_;
  skip_ws();
  // An empty container is settled here, before the loop. Inside the loop each comma must be
  // followed by a value, so "[1,]" fails.
  if (at(close)) {
    ++pos_;
    return id;
  }
  NodeId last = kNone;
  for (;;) {
    skip_ws();
    std::string_view key;
    bool key_escaped = false;
    if (object) {
      if (!at('"') || !parse_string(key, key_escaped)) break;
      skip_ws();
      if (!at(':')) break;
      ++pos_;
      skip_ws();
    }
    const NodeId child = parse_value(depth + 1);
    // Must come before child is used, since a failed child is kNone and no valid index.
    if (failed_) return kNone;
    // Nodes are reached by index because reading the child may have moved the vector's storage.
    // Array elements get an empty name, and last lets the next sibling be linked without walking
    // the list.
    nodes_[child].key = key;
    nodes_[child].key_escaped = key_escaped;
    (last == kNone ? nodes_[id].first : nodes_[last].next) = child;
    last = child;
    skip_ws();
    if (at(',')) {
      ++pos_;
      continue;
    }
    if (at(close)) {
      ++pos_;
      return id;
    }
    break;
  }
  // Reached by each break above: a bad name, a missing colon, or something other than a comma or
  // closing bracket after a value.
  failed_ = true;
  return kNone;
}

// At an opening quote: checks the string up to its closing quote and returns
// its contents as written.
bool PayloadJson::parse_string(std::string_view& out, bool& escaped) {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  escaped = false;
  const std::size_t n = text_.size();
  while (pos_ < n) {
    // Unsigned, so that bytes of non-ASCII characters, 0x80 and up, are not negative and do not
    // fall under the control character test below.
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++pos_;
      continue;
    }
    escaped = true;
    if (pos_ + 1 >= n) return false;
    const char e = text_[pos_ + 1];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        pos_ += 2;
        break;
      case 'u': {
        const long u = read_hex4(text_, pos_ + 2);
        if (u < 0) return false;
        pos_ += 6;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;  // a trail surrogate alone
        if (u >= 0xD800 && u <= 0xDBFF) {
          // A lead surrogate must be followed by an escaped trail surrogate.
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
          const long t = read_hex4(text_, pos_ + 2);
          // The -1 that read_hex4 returns for bad digits fails this range check as well.
          if (t < 0xDC00 || t > 0xDFFF) return false;
          pos_ += 6;
        }
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Follows the JSON number grammar from pos_ and leaves pos_ after the last character that fits. In
// "01" it stops after the 0, and the caller then refuses the leftover 1.
bool PayloadJson::parse_number() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool plain = true;  // no fraction, no exponent
  if (pos_ < n && text_[pos_] == '-') ++pos_;
  if (pos_ >= n || !is_digit(text_[pos_])) return false;
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return false;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    plain = false;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return false;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    plain = false;
  }
  // A number beyond a double's range (1e400) makes the document invalid, as in every general
  // reader; only numbers that could be that large are converted to find out.
  const std::string_view token = text_.substr(start, pos_ - start);
  // Twenty characters of plain integer stay far below the limit of a double, so the common counts
  // skip the conversion. A plain integer of 400 digits does not.
  if (plain && token.size() <= 20) return true;
  double value = 0;
  const auto read = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars gives this same code for numbers too large and too small, so the general reader has
  // to tell them apart.
  if (read.ec != std::errc::result_out_of_range) return true;
  return kivo::json::parse(token).has_value();  // out of range below (1e-400) reads as zero
}

void PayloadJson::unescape(std::string_view raw, std::string& out) {
  out.reserve(out.size() + raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash is never the last character here, because parse_string refused such strings.
    const char e = raw[++i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto cp = static_cast<std::uint32_t>(read_hex4(raw, i + 1));
        // Leaves i on the last hex digit, and the loop's own increment moves past it. The trail's
        // digits therefore start at i + 3, after its backslash and u.
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // parse() made sure an escaped trail surrogate follows.
          const auto trail = static_cast<std::uint32_t>(read_hex4(raw, i + 3));
          // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (trail - 0xDC00);
          i += 6;
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        out.push_back(e);
        break;  // " \ /
    }
  }
}

PayloadJson::NodeId PayloadJson::member(NodeId object, std::string_view name) const {
  if (object == kNone || nodes_[object].type != Type::Object) return kNone;
  NodeId found = kNone;
  std::string scratch;
  // Goes through all members without stopping at a match, so the last of a repeated name wins:
  // {"a":1,"a":2} gives the 2.
  for (NodeId c = nodes_[object].first; c != kNone; c = nodes_[c].next) {
    if (keys_equal(nodes_[c].key, nodes_[c].key_escaped, name, scratch, &PayloadJson::unescape)) {
      found = c;
    }
  }
  return found;
}

PayloadJson::NodeId PayloadJson::element(NodeId array, std::string_view index_token) const {
  if (array == kNone || nodes_[array].type != Type::Array) return kNone;
  // An index token is "0" or digits without a leading zero.
  if (index_token.empty() || index_token.size() > 9) return kNone;
  if (index_token.size() > 1 && index_token[0] == '0') return kNone;
  std::size_t index = 0;
  for (char c : index_token) {
    if (!is_digit(c)) return kNone;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  NodeId c = nodes_[array].first;
  // Elements are linked, not indexed, so the cost grows with the index. Index 2 in [10,20,30]
  // follows next twice to reach 30; an index past the end runs into kNone.
  for (; c != kNone && index > 0; --index) c = nodes_[c].next;
  return c;
}

PayloadJson::NodeId PayloadJson::find(NodeId from,
                                      std::initializer_list<std::string_view> path) const {
  NodeId at = from;
  for (std::string_view token : path) {
    if (at == kNone) return kNone;
    // The node decides what a token means: "0" is a position in an array but a name in an object.
    // A scalar on the way gives kNone through member(), and an empty path returns from itself.
    at = nodes_[at].type == Type::Array ? element(at, token) : member(at, token);
  }
  return at;
}

std::optional<std::string> PayloadJson::string(NodeId id) const {
  if (id == kNone || nodes_[id].type != Type::String) return std::nullopt;
  const Node& node = nodes_[id];
  if (!node.escaped) return std::string(node.raw);
  std::string out;
  unescape(node.raw, out);
  return out;
}

std::optional<std::uint64_t> PayloadJson::unsigned_integer(NodeId id) const {
  if (id == kNone || nodes_[id].type != Type::Number) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : nodes_[id].raw) {
    if (!is_digit(c)) return std::nullopt;  // sign, fraction or exponent
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a next digit of 5 just fits, and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace kivo::core::detail
