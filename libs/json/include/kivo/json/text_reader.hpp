#pragma once
// TextReader: a strict pull parser over one JSON text (or the bytes of a file).
//
// The cursor moves forward only. Every method that can fail returns false after recording the
// first error; message() gives it as "<what> at line L column C" (line from 1, column in bytes
// within the line). Typed readers (codec.hpp) drive it; most code never calls it directly.
//
//   TextReader r(text);
//   int c = r.peek();                      // next byte after white space, or -1 at the end
//   if (c == '[') { r.begin(); bool first = true, more;
//                   while (r.next_element(first, more) && more) { ...read a value... }
//                   r.end_array(); }
//   r.finish();                            // only white space may follow the value
//
// Rules: no byte-order mark, no comments, no trailing commas; strings must be valid UTF-8 and
// may not hold raw control characters; nesting deeper than 127 levels is refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kivo::json {

enum class Syntax {
  eof_value,
  eof_list,
  eof_object,
  eof_string,
  expected_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  key_must_be_string,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  control_character,
  invalid_code_point,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  recursion_limit,
  trailing_comma,
  trailing_characters,
};

std::string_view syntax_text(Syntax code);

// A JSON number as read: a whole number without fraction or exponent is an unsigned or a
// negative integer; everything else (and whole numbers beyond 64 bits, and -0) a double.
struct Number {
  enum class Kind { unsigned_int, negative_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  double as_double() const;
  std::string found() const;  // integer `5`, floating point `90.0`
};

// What the record reader does with repeated keys of an object read into a parsed value.
enum class DuplicateKeys { keep_last, refuse };

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text);

  bool failed() const { return failed_; }
  // "<error> at line L column C"; empty when nothing failed.
  std::string message() const;
  const std::string& error_text() const { return error_; }
  Position error_position() const { return position_of(error_index_); }
  Position position_of(std::size_t index) const;
  std::size_t index() const { return index_; }

  // Skips white space (space, tab, line feed, carriage return); the next byte or -1 at the end.
  int peek();
  void eat() { ++index_; }

  // Scalars; the cursor stands on the value's first byte (after peek()).
  bool read_null();                // at 'n'
  bool read_bool(bool& out);       // at 't' or 'f'
  bool read_number(Number& out);   // at '-' or a digit
  bool read_string(std::string& out);  // at '"'
  // Any value, checked to be well-formed and dropped.
  bool skip_value();
  // Any value into a parsed value.
  bool read_value(nlohmann::json& out, DuplicateKeys duplicates = DuplicateKeys::keep_last);

  // Containers. begin() stands on '[' or '{', checks the nesting limit and enters.
  bool begin();
  // In an array: whether another element follows (after a ',' when not the first).
  bool next_element(bool& first, bool& more);
  // In an object: whether another member follows; reads its key.
  bool next_key(bool& first, bool& more, std::string& key);
  bool colon();
  bool end_array();
  bool end_object();

  // Errors. The syntax error stands at the current byte (at_next=false: after the last byte
  // read; at_next=true: at the byte the cursor is on).
  bool fail(Syntax code, bool at_next);
  // A value error, positioned after what was read so far.
  bool fail_data(std::string text);
  // At a value of the wrong kind: reads it (containers are not entered) and fails with
  // "invalid type: <found>, expected <expected>".
  bool fail_invalid_type(std::string_view expected);
  // A record-level error (repeated or missing field, short array): the enclosing bracket is
  // closed when it is next, then the error is placed.
  bool fail_record(std::string text, char closer);

  // After the top value: only white space may remain.
  bool finish();

 private:
  bool parse_number_text(Number& out);
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex(unsigned& out);
  bool read_literal(std::string_view rest);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  bool failed_ = false;
  std::string error_;
  std::size_t error_index_ = 0;
};

}  // namespace kivo::json
