/*
 * Parses JSON by moving one index through the text, without building tokens. Callers peek() to
 * choose a reader by the next byte, and containers run as begin(), a loop over next_element() or
 * next_key(), then end_array() or end_object(). These calls return false on failure, and the first
 * failure is kept: later ones change neither its text nor its position. The nesting budget is
 * lowered on entry and given back at the closing bracket. Line and column are worked out only when
 * message() is asked for.
 */
#include "kivo/json/text_reader.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "kivo/json/messages.hpp"
#include "utf8.hpp"

namespace kivo::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as UTF-8: U+00E9 becomes C3 A9, U+1F600 becomes F0 9F 98 80. Surrogates
// must be combined or refused beforehand, as the three-byte branch would encode them as they are.
void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a decimal text whose conversion left the double range lies above it (rather than
// below the smallest subnormal): the power of ten of its first significant digit decides.
bool above_range(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  // Power of ten of the first significant digit: 2 for "123", -3 for "0.001".
  long magnitude = 0;
  std::size_t i = 0;
  while (i < t.size() && t[i] == '0') ++i;
  std::size_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  if (int_digits > 0) {
    magnitude = static_cast<long>(int_digits) - 1;
  } else if (i < t.size() && t[i] == '.') {
    ++i;
    long zeros = 0;
    while (i < t.size() && t[i] == '0') ++i, ++zeros;
    magnitude = -(zeros + 1);
  }
  while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    long e = 0;
    while (i < t.size() && is_digit(t[i])) {
      // Stops growing at seven digits, so a very long exponent cannot overflow while its sign
      // still decides the result.
      if (e < 1000000) e = e * 10 + (t[i] - '0');
      ++i;
    }
    magnitude += neg ? -e : e;
  }
  // "1e400" gives 400 and is above the range; "1e-400" gives -400 and is below it; "0.001e400"
  // gives -3 + 400 = 397. The cut at zero is enough because the conversion has already failed.
  return magnitude >= 0;
}

}  // namespace

std::string_view syntax_text(Syntax code) {
  switch (code) {
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::expected_value: return "expected value";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::key_must_be_string: return "key must be a string";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::invalid_code_point: return "invalid unicode code point";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Syntax::recursion_limit: return "recursion limit exceeded";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::trailing_characters: return "trailing characters";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "invalid JSON";
}

// Integers beyond 2^53 may be rounded here.
double Number::as_double() const {
  switch (kind) {
    case Kind::unsigned_int: return static_cast<double>(u);
    case Kind::negative_int: return static_cast<double>(i);
    case Kind::floating: return f;
  }
  return f;
}

std::string Number::found() const {
  switch (kind) {
    case Kind::unsigned_int: return found_integer(u);
    case Kind::negative_int: return found_integer(i);
    case Kind::floating: return found_float(f);
  }
  return found_float(f);
}

TextReader::TextReader(std::string_view text) : text_(text) {}

// The column is the number of bytes between the line start and the index, so it is 0 right after a
// newline and counts a two-byte character as 2.
Position TextReader::position_of(std::size_t index) const {
  if (index > text_.size()) index = text_.size();
  std::string_view before = text_.substr(0, index);
  auto nl = before.rfind('\n');
  std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  Position p;
  // Scans from the start of the text, which is acceptable because it runs once per message and not
  // while parsing.
  for (std::size_t i = 0; i < start_of_line; ++i) {
    if (text_[i] == '\n') ++p.line;
  }
  p.column = index - start_of_line;
  return p;
}

std::string TextReader::message() const {
  if (!failed_) return {};
  Position p = position_of(error_index_);
  return error_ + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Skips whitespace and returns the next byte without consuming it, or -1 at the end. The unsigned
// cast keeps byte 0xFF at 255, apart from that -1.
int TextReader::peek() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

// With at_next the position includes the byte under the index: in "[1 2]" the index is 3 and the
// column 4. At the end of the text there is no such byte, so the minimum keeps "[1,2" at column 4.
// Pass false when the offending byte is already consumed.
bool TextReader::fail(Syntax code, bool at_next) {
  if (failed_) return false;
  failed_ = true;
  error_ = std::string(syntax_text(code));
  error_index_ = at_next ? std::min(index_ + 1, text_.size()) : index_;
  return false;
}

// For well-formed text with unsuitable content; the position is right behind what was read last.
bool TextReader::fail_data(std::string text) {
  if (failed_) return false;
  failed_ = true;
  error_ = std::move(text);
  error_index_ = index_;
  return false;
}

// Steps over the closing bracket if it comes next, so the error points behind the whole record. A
// missing field in {"a":1} is reported at column 7, not 6. Before any other byte, such as the
// colon after a duplicate key, only whitespace is skipped.
bool TextReader::fail_record(std::string text, char closer) {
  if (peek() == static_cast<unsigned char>(closer)) {
    eat();
    ++remaining_depth_;
  }
  return fail_data(std::move(text));
}

// Names what was found in place of the expected type. Scalars are read in full, which puts the
// position behind them and lets their own syntax errors win.
bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      if (!read_null()) return false;
      found = found_null();
      break;
    case 't':
    case 'f': {
      bool b = false;
      if (!read_bool(b)) return false;
      found = found_boolean(b);
      break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!read_number(n)) return false;
      found = n.found();
      break;
    }
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = found_string(s);
      break;
    }
    case '[':
      // Containers are named without being entered, so the position stays in front of the bracket.
      found = found_sequence();
      break;
    case '{':
      found = found_map();
      break;
    default:
      return fail(Syntax::expected_value, true);
  }
  return fail_data(invalid_type(found, expected));
}

// The index moves before the comparison result is used, so the wrong byte counts: "nulx" fails at
// column 4, while "nul" runs out at column 3.
bool TextReader::read_literal(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail(Syntax::eof_value, false);
    if (text_[index_++] != expected) return fail(Syntax::expected_ident, false);
  }
  return true;
}

// Skips the first letter unchecked; the caller must have seen it with peek().
bool TextReader::read_null() {
  eat();
  return read_literal("ull");
}

bool TextReader::read_bool(bool& out) {
  // Reads at the index directly, so a peek() must have found 't' or 'f' there first.
  if (text_[index_] == 't') {
    eat();
    out = true;
    return read_literal("rue");
  }
  eat();
  out = false;
  return read_literal("alse");
}

bool TextReader::read_number(Number& out) { return parse_number_text(out); }

// Walks the JSON number grammar first and converts afterwards. Integers stay exact where 64 bits
// allow it; a fraction, an exponent or too many digits turn the number into a double. The caller
// must have peeked a '-' or a digit.
bool TextReader::parse_number_text(Number& out) {
  const std::size_t start = index_;
  const std::size_t len = text_.size();
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (index_ >= len) return fail(Syntax::eof_value, false);
  char c = text_[index_++];
  std::uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone: "01" fails at column 2.
    if (index_ < len && is_digit(text_[index_])) return fail(Syntax::invalid_number, true);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (index_ < len && is_digit(text_[index_])) {
      auto d = static_cast<std::uint64_t>(text_[index_] - '0');
      // Tests for overflow before multiplying. For 18446744073709551615 the last step compares
      // 1844674407370955161 with (max - 5) / 10, which is equal, so it fits; with a last digit of
      // 6 the limit is one lower and the number becomes a double. From then on sig is not used.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        is_float = true;  // beyond 64 bits: read as a double
      } else {
        sig = sig * 10 + d;
      }
      ++index_;
    }
  } else {
    return fail(Syntax::invalid_number, false);
  }
  if (index_ < len && text_[index_] == '.') {
    ++index_;
    std::size_t digits = 0;
    while (index_ < len && is_digit(text_[index_])) ++index_, ++digits;
    if (digits == 0) {
      // "1." ends too early and "1.x" has a wrong byte, hence two messages.
      return fail(index_ < len ? Syntax::invalid_number : Syntax::eof_value, true);
    }
    is_float = true;
  }
  if (index_ < len && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < len && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= len) return fail(Syntax::eof_value, false);
    if (!is_digit(text_[index_++])) return fail(Syntax::invalid_number, false);
    while (index_ < len && is_digit(text_[index_])) ++index_;
    is_float = true;
  }

  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::unsigned_int;
      out.u = sig;
      return true;
    }
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    if (sig != 0 && sig <= min_magnitude) {
      out.kind = Number::Kind::negative_int;
      // The magnitude 2^63 has no positive int64 counterpart, so negating it after the cast would
      // overflow.
      out.i = sig == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(sig);
      return true;
    }
    // -0 and whole numbers below the 64-bit range are doubles.
  }
  std::string_view t = text_.substr(start, index_ - start);
  double d = 0;
  // The text is converted from its first byte, sign included, so "-0" yields a negative zero.
  auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    if (above_range(t)) return fail(Syntax::number_out_of_range, false);
    // Too small for a double counts as zero with its sign kept: "1e-400" reads as 0.0, whereas
    // "1e400" is refused.
    d = negative ? -0.0 : 0.0;
  }
  out.kind = Number::Kind::floating;
  out.f = d;
  return true;
}

bool TextReader::decode_hex(unsigned& out) {
  // Fewer than four bytes left means the string cannot be complete, so the error goes to the end
  // of the text. The subtraction relies on the index never passing the size.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(Syntax::eof_string, false);
  }
  out = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[index_ + static_cast<std::size_t>(k)]);
    if (v < 0) ok = false;
    out = (out << 4) | static_cast<unsigned>(v < 0 ? 0 : v);
  }
  index_ += 4;
  if (!ok) return fail(Syntax::invalid_escape, false);
  return true;
}

bool TextReader::parse_unicode_escape(std::string& out) {
  unsigned n = 0;
  if (!decode_hex(n)) return false;
  // A trailing surrogate has no meaning without a leading one before it.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(Syntax::lone_leading_surrogate, false);
  if (n < 0xD800 || n > 0xDBFF) {
    append_code_point(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (index_ >= text_.size()) return fail(Syntax::eof_string, false);
  if (text_[index_++] != '\\') return fail(Syntax::unexpected_end_of_hex_escape, false);
  if (index_ >= text_.size()) return fail(Syntax::eof_string, false);
  if (text_[index_++] != 'u') return fail(Syntax::unexpected_end_of_hex_escape, false);
  unsigned n2 = 0;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Syntax::lone_leading_surrogate, false);
  // Each half supplies ten bits: D83D gives 3D, DE00 gives 200, together F600, and adding 10000
  // (all hexadecimal) makes U+1F600.
  append_code_point(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Expects the backslash to be consumed already and appends the decoded character to what the
// string holds so far.
bool TextReader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return fail(Syntax::eof_string, false);
  switch (text_[index_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return parse_unicode_escape(out);
    default: return fail(Syntax::invalid_escape, false);
  }
}

// Copies runs of plain bytes in one go and stops only at a quote, a backslash or a control
// character. The caller must have peeked the opening quote; earlier content of out is dropped.
bool TextReader::read_string(std::string& out) {
  eat();  // the opening quote
  out.clear();
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ >= text_.size()) return fail(Syntax::eof_string, false);
    char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // Checked once on the finished string, so the error lies behind the closing quote and not at
      // the bad byte.
      if (!detail::valid_utf8(out)) return fail(Syntax::invalid_code_point, false);
      return true;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (!parse_escape(out)) return false;
      // The next run begins behind the escape; without this its raw characters would be copied as
      // well.
      start = index_;
      continue;
    }
    // Steps over the control character so that the column counts it.
    ++index_;
    return fail(Syntax::control_character, false);
  }
}

// Enters an array or object. The budget is tested before the bracket is consumed, and this is what
// bounds the recursion of skip_value() and read_value().
bool TextReader::begin() {
  if (--remaining_depth_ == 0) return fail(Syntax::recursion_limit, true);
  eat();
  return true;
}

// Moves to the next element, eating the comma before it. Start with first set to true. At ']' it
// succeeds with more set to false and leaves the bracket for end_array(), which restores the
// nesting budget.
bool TextReader::next_element(bool& first, bool& more) {
  int c = peek();
  if (c < 0) return fail(Syntax::eof_list, true);
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail(Syntax::expected_list_comma_or_end, true);
  eat();
  c = peek();
  // Catches "[1,]" here; otherwise the element reader would complain about an expected value.
  if (c == ']') return fail(Syntax::trailing_comma, true);
  if (c < 0) return fail(Syntax::eof_value, true);
  more = true;
  return true;
}

// Works like next_element(), and additionally reads the key into the caller's string, replacing
// the previous one. The colon is left for colon().
bool TextReader::next_key(bool& first, bool& more, std::string& key) {
  int c = peek();
  if (c < 0) return fail(Syntax::eof_object, true);
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return fail(Syntax::key_must_be_string, true);
  } else {
    if (c != ',') return fail(Syntax::expected_object_comma_or_end, true);
    eat();
    c = peek();
    if (c == '}') return fail(Syntax::trailing_comma, true);
    // After a comma a member is due, so the end of the text is reported as a missing value, not as
    // an open object.
    if (c < 0) return fail(Syntax::eof_value, true);
    if (c != '"') return fail(Syntax::key_must_be_string, true);
  }
  more = true;
  return read_string(key);
}

bool TextReader::colon() {
  int c = peek();
  if (c == ':') {
    eat();
    return true;
  }
  return fail(c < 0 ? Syntax::eof_object : Syntax::expected_colon, true);
}

// After next_element() has signalled the end, only the first branch applies. The others serve
// callers that stop after a fixed number of elements: two fields read from [1,2,3] fail at the 3,
// column 6.
bool TextReader::end_array() {
  int c = peek();
  if (c == ']') {
    eat();
    ++remaining_depth_;
    return true;
  }
  if (c == ',') {
    eat();
    return fail(peek() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters, true);
  }
  return fail(c < 0 ? Syntax::eof_list : Syntax::trailing_characters, true);
}

bool TextReader::end_object() {
  int c = peek();
  if (c == '}') {
    eat();
    ++remaining_depth_;
    return true;
  }
  if (c == ',') return fail(Syntax::trailing_comma, true);
  return fail(c < 0 ? Syntax::eof_object : Syntax::trailing_characters, true);
}

// Call after the outermost value; only whitespace may follow it.
bool TextReader::finish() {
  if (peek() >= 0) return fail(Syntax::trailing_characters, true);
  return true;
}

// Consumes one value and discards it, with the same checks on syntax, numbers, UTF-8 and nesting
// as a value that is kept.
bool TextReader::skip_value() {
  int c = peek();
  switch (c) {
    case -1:
      return fail(Syntax::eof_value, true);
    case 'n':
      return read_null();
    case 't':
    case 'f': {
      bool b = false;
      return read_bool(b);
    }
    case '"': {
      std::string s;
      return read_string(s);
    }
    case '[': {
      if (!begin()) return false;
      bool first = true, more = false;
      while (next_element(first, more) && more) {
        if (!skip_value()) return false;
      }
      // The loop ends on a failure as well as on the closing bracket; failed_ tells them apart.
      return !failed_ && end_array();
    }
    case '{': {
      if (!begin()) return false;
      bool first = true, more = false;
      std::string key;
      while (next_key(first, more, key) && more) {
        if (!colon() || !skip_value()) return false;
      }
      return !failed_ && end_object();
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        Number n;
        return read_number(n);
      }
      return fail(Syntax::expected_value, true);
  }
}

// Builds the value recursively. On failure out may hold a partly filled container, so use it only
// after true.
bool TextReader::read_value(nlohmann::json& out, DuplicateKeys duplicates) {
  int c = peek();
  switch (c) {
    case -1:
      return fail(Syntax::eof_value, true);
    case 'n':
      out = nullptr;
      return read_null();
    case 't':
    case 'f': {
      bool b = false;
      if (!read_bool(b)) return false;
      out = b;
      return true;
    }
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!begin()) return false;
      out = nlohmann::json::array();
      bool first = true, more = false;
      while (next_element(first, more) && more) {
        nlohmann::json element;
        if (!read_value(element, duplicates)) return false;
        out.push_back(std::move(element));
      }
      return !failed_ && end_array();
    }
    case '{': {
      if (!begin()) return false;
      out = nlohmann::json::object();
      bool first = true, more = false;
      std::string key;
      while (next_key(first, more, key) && more) {
        // Asked right after the key is read, so the position is behind the second key and its
        // value is never parsed.
        if (duplicates == DuplicateKeys::refuse && out.contains(key)) {
          return fail_data(duplicate_field(key));
        }
        nlohmann::json member;
        if (!colon() || !read_value(member, duplicates)) return false;
        // Assignment replaces an earlier member, so with repeated keys allowed the last one wins.
        out[key] = std::move(member);
      }
      return !failed_ && end_object();
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        Number n;
        if (!read_number(n)) return false;
        // Keeps the number's kind: 7 is stored unsigned, -7 signed and 7.0 as floating.
        switch (n.kind) {
          case Number::Kind::unsigned_int: out = n.u; break;
          case Number::Kind::negative_int: out = n.i; break;
          case Number::Kind::floating: out = n.f; break;
        }
        return true;
      }
      return fail(Syntax::expected_value, true);
  }
}

}  // namespace kivo::json
