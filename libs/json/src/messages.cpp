/*
 * Builds the wording of value errors, without any position. The found_ functions describe what
 * stood in the input, and found_value picks among them by the kind of a parsed value; that text
 * then goes into invalid_type or invalid_value beside what was expected. The remaining functions
 * word errors about lengths, fields and variant names on their own.
 */
#include "kivo/json/messages.hpp"

#include <nlohmann/json.hpp>

#include "kivo/json/number.hpp"

namespace kivo::json {

std::string found_null() { return "null"; }
std::string found_boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
// The two overloads take exactly 64-bit types; a plain int argument would be ambiguous, so callers
// convert first.
std::string found_integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
// format_f64 keeps a fraction on whole values, so 90 reads as `90.0` and cannot be mistaken for an
// integer.
std::string found_float(double v) { return "floating point `" + format_f64(v) + "`"; }
std::string found_sequence() { return "sequence"; }
std::string found_map() { return "map"; }

std::string found_string(std::string_view v) {
  // Quoted like a debug print: quote, backslash and control characters escaped so that the
  // message stays one readable line.
  static const char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(v[i + 1]) >= 0x80) {
      code = static_cast<unsigned char>(v[++i]);  // C1 control characters U+0080..U+009F
    } else {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (code >= 0x10) out += hex[code >> 4];
    out += hex[code & 0xF];
    out += '}';
  }
  out += '"';
  return out;
}

std::string found_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return found_null();
    case T::boolean:
      return found_boolean(v.get<bool>());
    case T::number_unsigned:
      return found_integer(v.get<std::uint64_t>());
    case T::number_integer: {
      auto i = v.get<std::int64_t>();
      // A non-negative value may be stored as signed; it takes the unsigned overload, and the text
      // is the same either way.
      if (i >= 0) return found_integer(static_cast<std::uint64_t>(i));
      return found_integer(i);
    }
    case T::number_float:
      return found_float(v.get<double>());
    case T::string:
      return found_string(v.get_ref<const std::string&>());
    case T::array:
    case T::binary:
      return found_sequence();
    case T::object:
      return found_map();
  }
  return found_null();
}

// With integer `5` found and a string expected, this gives: invalid type: integer `5`, expected a
// string.
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return m;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return m;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(length) + ", expected ";
  m.append(expected);
  return m;
}

std::string missing_field(std::string_view key) {
  std::string m = "missing field `";
  m.append(key).append("`");
  return m;
}

std::string duplicate_field(std::string_view key) {
  std::string m = "duplicate field `";
  m.append(key).append("`");
  return m;
}

std::string unknown_variant(std::string_view name, const std::vector<std::string>& variants) {
  std::string m = "unknown variant `";
  m.append(name).append("`, ");
  // The list changes form with its size: one name stands alone, two are joined as `a` or `b`, and
  // three or more read one of `a`, `b`, `c`, in the order given.
  if (variants.empty()) return m + "there are no variants";
  m += "expected ";
  if (variants.size() == 1) return m + "`" + variants[0] + "`";
  if (variants.size() == 2) return m + "`" + variants[0] + "` or `" + variants[1] + "`";
  m += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) m += ", ";
    m += "`" + variants[i] + "`";
  }
  return m;
}

}  // namespace kivo::json
