/*
 * Reads and writes single JSON values as C++ strings, booleans, numbers or untyped trees. Reading
 * has two sources: text under a TextReader, and an already parsed nlohmann value. For numbers,
 * both sources are first brought to a Number, then one conversion per target type checks kind and
 * range, so those checks and their wording are shared by the two paths. Failures on the text path
 * are recorded in the reader together with a position; on the parsed path the message goes to the
 * caller's error string, with no position. Writing passes straight to the Writer.
 */
#include "kivo/json/codec.hpp"

#include <cmath>
#include <limits>

namespace kivo::json {
namespace {

// A number for a numeric field; anything else is the wrong type.
bool text_number(TextReader& r, Number& n, std::string_view expected) {
  int c = r.peek();
  if (!at_value(r, c)) return false;
  // Only the first byte is looked at here. Anything starting like a number is committed to
  // read_number, so malformed digits are its failure to report and not a wrong type.
  if (c == '-' || (c >= '0' && c <= '9')) return r.read_number(n);
  return r.fail_invalid_type(expected);
}

// Gives the same Number forms that the text reader yields, so the conversions below need not know
// the source. On a value that is not a number, n is left alone and the message goes to error.
bool value_number(const nlohmann::json& v, std::string& error, Number& n,
                  std::string_view expected) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::number_unsigned:
      n.kind = Number::Kind::unsigned_int;
      n.u = v.get<std::uint64_t>();
      return true;
    case T::number_integer: {
      auto i = v.get<std::int64_t>();
      // nlohmann stores a number built from a signed C++ integer as number_integer even when it is
      // not negative. Folding such values into unsigned_int lets a stored int 5 pass to_unsigned,
      // and keeps negative_int meaning strictly below zero.
      if (i >= 0) {
        n.kind = Number::Kind::unsigned_int;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Number::Kind::negative_int;
        n.i = i;
      }
      return true;
    }
    case T::number_float:
      n.kind = Number::Kind::floating;
      n.f = v.get<double>();
      return true;
    default:
      error = invalid_type(found_value(v), expected);
      return false;
  }
}

// The conversions give an empty text on success, else the message.
std::string to_unsigned(const Number& n, std::uint64_t max, std::string_view expected,
                        std::uint64_t& out) {
  // With the u32 limit, 4294967295 passes, while 4294967296 and -1 are invalid values: right kind,
  // wrong range. A floating number is an invalid type even when it is whole, so 1.0 is refused. On
  // each failure out stays unchanged.
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u > max) return invalid_value(n.found(), expected);
      out = n.u;
      return {};
    case Number::Kind::negative_int:
      return invalid_value(n.found(), expected);
    case Number::Kind::floating:
      break;
  }
  return invalid_type(n.found(), expected);
}

std::string to_i64(const Number& n, std::int64_t& out) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      // The limit is compared as unsigned, before the cast, so 9223372036854775808 is refused
      // instead of wrapping to a negative number. Negative input needs no such check, as it is
      // already held in 64 signed bits.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid_value(n.found(), "i64");
      }
      out = static_cast<std::int64_t>(n.u);
      return {};
    case Number::Kind::negative_int:
      out = n.i;
      return {};
    case Number::Kind::floating:
      break;
  }
  return invalid_type(n.found(), "i64");
}

// A text source never yields a NaN or an infinity, but a parsed value that native code built can
// hold one; refusing it here keeps it from being stored and later written as null.
std::string to_f64(const Number& n, double& out) {
  // Every kind of number is accepted, so a whole 3 fills a floating field as 3.0.
  const double d = n.as_double();
  if (!std::isfinite(d)) return invalid_value(n.found(), "f64");
  out = d;
  return {};
}

std::string to_f32(const Number& n, float& out) {
  const double d = n.as_double();
  // The check must follow the narrowing: 1e39 is finite as a double but becomes infinity as a
  // float. Mere loss of precision is accepted, so 0.1 is stored as the nearest float.
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return invalid_value(n.found(), "f32");  // non-finite or out of range
  out = f;
  return {};
}

// Runs a conversion for both sources.
template <typename Convert>
bool text_convert(TextReader& r, std::string_view expected, Convert convert) {
  Number n;
  if (!text_number(r, n, expected)) return false;
  std::string message = convert(n);
  // The number has been read by now, so a failed conversion, including 1.5 for a whole-number
  // field, is placed after it.
  if (!message.empty()) return r.fail_data(std::move(message));
  return true;
}

// Counterpart of text_convert for a parsed value. An empty message from the conversion means
// success, and error is written only on failure.
template <typename Convert>
bool value_convert(const nlohmann::json& v, std::string& error, std::string_view expected,
                   Convert convert) {
  Number n;
  if (!value_number(v, error, n, expected)) return false;
  std::string message = convert(n);
  if (!message.empty()) {
    error = std::move(message);
    return false;
  }
  return true;
}

}  // namespace

// --- text

bool Codec<std::string>::read_text(TextReader& r, std::string& out) {
  int c = r.peek();
  if (!at_value(r, c)) return false;
  // read_string needs the cursor on the opening quote, so any other first byte is turned away
  // before the call.
  if (c != '"') return r.fail_invalid_type("a string");
  return r.read_string(out);
}

bool Codec<std::string>::read_value(const nlohmann::json& v, std::string& error,
                                    std::string& out) {
  if (!v.is_string()) {
    error = invalid_type(found_value(v), "a string");
    return false;
  }
  out = v.get<std::string>();
  return true;
}

void Codec<std::string>::write(Writer& w, const std::string& v) { w.string(v); }

// --- boolean

bool Codec<bool>::read_text(TextReader& r, bool& out) {
  int c = r.peek();
  if (!at_value(r, c)) return false;
  // The first letter alone picks the path; read_bool still has to check the rest of the word.
  if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
  return r.read_bool(out);
}

bool Codec<bool>::read_value(const nlohmann::json& v, std::string& error, bool& out) {
  if (!v.is_boolean()) {
    error = invalid_type(found_value(v), "a boolean");
    return false;
  }
  out = v.get<bool>();
  return true;
}

void Codec<bool>::write(Writer& w, const bool& v) { w.boolean(v); }

// --- floating point

bool Codec<double>::read_text(TextReader& r, double& out) {
  return text_convert(r, "f64", [&](const Number& n) { return to_f64(n, out); });
}

bool Codec<double>::read_value(const nlohmann::json& v, std::string& error, double& out) {
  return value_convert(v, error, "f64", [&](const Number& n) { return to_f64(n, out); });
}

void Codec<double>::write(Writer& w, const double& v) { w.f64(v); }

bool Codec<float>::read_text(TextReader& r, float& out) {
  return text_convert(r, "f32", [&](const Number& n) { return to_f32(n, out); });
}

bool Codec<float>::read_value(const nlohmann::json& v, std::string& error, float& out) {
  return value_convert(v, error, "f32", [&](const Number& n) { return to_f32(n, out); });
}

void Codec<float>::write(Writer& w, const float& v) { w.f32(v); }

// --- whole numbers

bool Codec<std::uint32_t>::read_text(TextReader& r, std::uint32_t& out) {
  return text_convert(r, "u32", [&](const Number& n) {
    std::uint64_t u = 0;
    auto m = to_unsigned(n, std::numeric_limits<std::uint32_t>::max(), "u32", u);
    // The cast loses nothing, because to_unsigned has already held u to the u32 range. When it
    // fails, u is still 0 and out becomes 0, unlike the 64-bit readers, which leave out as it was.
    out = static_cast<std::uint32_t>(u);
    return m;
  });
}

bool Codec<std::uint32_t>::read_value(const nlohmann::json& v, std::string& error,
                                      std::uint32_t& out) {
  return value_convert(v, error, "u32", [&](const Number& n) {
    std::uint64_t u = 0;
    auto m = to_unsigned(n, std::numeric_limits<std::uint32_t>::max(), "u32", u);
    out = static_cast<std::uint32_t>(u);
    return m;
  });
}

void Codec<std::uint32_t>::write(Writer& w, const std::uint32_t& v) { w.u64(v); }

bool Codec<std::uint64_t>::read_text(TextReader& r, std::uint64_t& out) {
  return text_convert(r, "u64", [&](const Number& n) {
    // The limit is the whole range of the type, so only negative and floating numbers can be
    // refused here.
    return to_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64", out);
  });
}

bool Codec<std::uint64_t>::read_value(const nlohmann::json& v, std::string& error,
                                      std::uint64_t& out) {
  return value_convert(v, error, "u64", [&](const Number& n) {
    return to_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64", out);
  });
}

void Codec<std::uint64_t>::write(Writer& w, const std::uint64_t& v) { w.u64(v); }

bool Codec<std::int64_t>::read_text(TextReader& r, std::int64_t& out) {
  return text_convert(r, "i64", [&](const Number& n) { return to_i64(n, out); });
}

bool Codec<std::int64_t>::read_value(const nlohmann::json& v, std::string& error,
                                     std::int64_t& out) {
  return value_convert(v, error, "i64", [&](const Number& n) { return to_i64(n, out); });
}

void Codec<std::int64_t>::write(Writer& w, const std::int64_t& v) { w.i64(v); }

// --- any value

bool Codec<nlohmann::json>::read_text(TextReader& r, nlohmann::json& out) {
  // Uses the reader's default for repeated keys, keep_last: in an object the later value wins and
  // no error is raised.
  return r.read_value(out);
}

bool Codec<nlohmann::json>::read_value(const nlohmann::json& v, std::string&,
                                       nlohmann::json& out) {
  // Copies the whole tree, whatever its kind. Nothing can be of the wrong type here, so the error
  // parameter is unnamed and unused.
  out = v;
  return true;
}

void Codec<nlohmann::json>::write(Writer& w, const nlohmann::json& v) { w.value(v); }

}  // namespace kivo::json
