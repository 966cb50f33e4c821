/*
 * Produces JSON text, compact or indented, by appending to one buffer. A stack of open containers
 * counts members, which decides where commas and line breaks go. Values in an array place their
 * own separator, while in an object key() does it, so each member needs key() followed by one
 * value.
 */
#include "kivo/json/writer.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "kivo/json/number.hpp"
#include "utf8.hpp"

namespace kivo::json {

// Writes a quoted string and accepts any bytes: broken UTF-8 is replaced, not refused.
void append_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      bool bad = false;
      std::size_t n = detail::utf8_sequence(s.substr(i), &bad, true);
      if (bad) {
        // One U+FFFD stands for a whole broken prefix, so E2 82 followed by "A" gives a single
        // replacement and then the A.
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

Writer::Writer(Layout layout, int depth) : layout_(layout), base_depth_(depth) {}

void Writer::newline_indent(int level) {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(2 * level), ' ');
}

// Runs before each value is written. At top level there is nothing to separate.
void Writer::before_value() {
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  if (f.object) return;  // the key already placed us
  if (f.count++ > 0) out_ += ',';
  if (pretty()) newline_indent(depth());
}

// Counts the member here, because before_value() returns early inside objects.
Writer& Writer::key(std::string_view k) {
  if (!frames_.empty()) {
    Frame& f = frames_.back();
    if (f.count++ > 0) out_ += ',';
  }
  if (pretty()) newline_indent(depth());
  quoted(k);
  out_ += pretty() ? ": " : ":";
  return *this;
}

void Writer::quoted(std::string_view s) { append_quoted(out_, s); }

void Writer::open(bool object, char bracket) {
  // Must come before the push: the separator belongs to the surrounding container, not the new
  // one.
  before_value();
  out_ += bracket;
  frames_.push_back(Frame{object, 0});
}

void Writer::close(char bracket) {
  if (frames_.empty()) return;
  // Read before the frame is popped; an empty container stays "{}" or "[]" even when indented.
  bool had_members = frames_.back().count > 0;
  frames_.pop_back();
  // With the frame gone, the bracket lines up with the level outside.
  if (had_members && pretty()) newline_indent(depth());
  out_ += bracket;
}

Writer& Writer::begin_object() { return open(true, '{'), *this; }
Writer& Writer::end_object() { return close('}'), *this; }
Writer& Writer::begin_array() { return open(false, '['), *this; }
Writer& Writer::end_array() { return close(']'), *this; }

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::f64(double v) {
  before_value();
  // JSON has no NaN or infinity, so these become null.
  if (std::isfinite(v)) {
    append_f64(out_, v);
  } else {
    out_ += "null";
  }
  return *this;
}

Writer& Writer::f32(float v) {
  before_value();
  if (std::isfinite(v)) {
    append_f32(out_, v);
  } else {
    out_ += "null";
  }
  return *this;
}

Writer& Writer::string(std::string_view v) {
  before_value();
  quoted(v);
  return *this;
}

// Goes through the public calls above, so a nested tree gets the same commas and indentation as
// hand-written output. Recursion is as deep as the tree.
Writer& Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return null();
    case T::boolean:
      return boolean(v.get<bool>());
    case T::number_unsigned:
      return u64(v.get<std::uint64_t>());
    case T::number_integer:
      return i64(v.get<std::int64_t>());
    case T::number_float:
      return f64(v.get<double>());
    case T::string:
      return string(v.get_ref<const std::string&>());
    case T::array:
      begin_array();
      for (const auto& e : v) value(e);
      return end_array();
    case T::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(*it);
      }
      return end_object();
    // JSON has no byte strings; the bytes 1 and 255 are written as an array of two numbers.
    case T::binary:
      begin_array();
      for (auto b : v.get_binary()) u64(b);
      return end_array();
  }
  return null();
}

}  // namespace kivo::json
