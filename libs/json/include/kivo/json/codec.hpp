#pragma once
// Codec<T>: how one C++ type is read from a text source, read from a parsed value and written.
//
// Provided: std::string ("a string"), bool ("a boolean"), double ("f64"), float ("f32"),
// std::uint32_t ("u32"), std::uint64_t ("u64"), std::int64_t ("i64"), std::optional<T> (null is
// none), std::vector<T> ("a sequence"), std::map<std::string, T> ("a map"; a repeated key keeps
// the later value; written in byte order), nlohmann::json (any value), and every record and enum
// type that declares its JSON form (record.hpp).
//
// Numbers: floating-point fields take any finite number (1 gives 1.0; a float field takes the
// nearest single-precision value and refuses a number beyond its range; a NaN or an infinity in a
// parsed value is an invalid value); whole-number fields take only numbers without fraction or
// exponent, within range.
//
// A type of your own can get a codec by specialising kivo::json::Codec with three static
// functions of the shapes below.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/json/messages.hpp"
#include "kivo/json/text_reader.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::json {

template <typename T>
struct Codec;

// At a value (after peek()): the end of input is "EOF while parsing a value".
inline bool at_value(TextReader& r, int c) {
  if (c < 0) return r.fail(Syntax::eof_value, true);
  return true;
}

#define KIVO_JSON_PRIMITIVE_CODEC(Type)                                             \
  template <>                                                                       \
  struct Codec<Type> {                                                              \
    static bool read_text(TextReader& r, Type& out);                                \
    static bool read_value(const nlohmann::json& v, std::string& error, Type& out); \
    static void write(Writer& w, const Type& v);                                    \
  };

KIVO_JSON_PRIMITIVE_CODEC(std::string)
KIVO_JSON_PRIMITIVE_CODEC(bool)
KIVO_JSON_PRIMITIVE_CODEC(double)
KIVO_JSON_PRIMITIVE_CODEC(float)
KIVO_JSON_PRIMITIVE_CODEC(std::uint32_t)
KIVO_JSON_PRIMITIVE_CODEC(std::uint64_t)
KIVO_JSON_PRIMITIVE_CODEC(std::int64_t)
KIVO_JSON_PRIMITIVE_CODEC(nlohmann::json)

#undef KIVO_JSON_PRIMITIVE_CODEC

template <typename T>
struct Codec<std::optional<T>> {
  static bool read_text(TextReader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      if (!r.read_null()) return false;
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read_text(r, value)) return false;
    out = std::move(value);
    return true;
  }
  static bool read_value(const nlohmann::json& v, std::string& error, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read_value(v, error, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static bool read_text(TextReader& r, std::vector<T, A>& out) {
    int c = r.peek();
    if (!at_value(r, c)) return false;
    if (c != '[') return r.fail_invalid_type("a sequence");
    if (!r.begin()) return false;
    std::vector<T, A> items;
    bool first = true, more = false;
    while (r.next_element(first, more) && more) {
      T item{};
      if (!Codec<T>::read_text(r, item)) return false;
      items.push_back(std::move(item));
    }
    if (r.failed() || !r.end_array()) return false;
    out = std::move(items);
    return true;
  }
  static bool read_value(const nlohmann::json& v, std::string& error, std::vector<T, A>& out) {
    if (!v.is_array()) {
      error = invalid_type(found_value(v), "a sequence");
      return false;
    }
    std::vector<T, A> items;
    items.reserve(v.size());
    for (const auto& e : v) {
      T item{};
      if (!Codec<T>::read_value(e, error, item)) return false;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  }
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

template <typename T, typename C, typename A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static bool read_text(TextReader& r, Map& out) {
    int c = r.peek();
    if (!at_value(r, c)) return false;
    if (c != '{') return r.fail_invalid_type("a map");
    if (!r.begin()) return false;
    Map items;
    bool first = true, more = false;
    std::string key;
    while (r.next_key(first, more, key) && more) {
      T item{};
      if (!r.colon() || !Codec<T>::read_text(r, item)) return false;
      items.insert_or_assign(key, std::move(item));  // a repeated key keeps the later value
    }
    if (r.failed() || !r.end_object()) return false;
    out = std::move(items);
    return true;
  }
  static bool read_value(const nlohmann::json& v, std::string& error, Map& out) {
    if (!v.is_object()) {
      error = invalid_type(found_value(v), "a map");
      return false;
    }
    Map items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      T item{};
      if (!Codec<T>::read_value(*it, error, item)) return false;
      items.insert_or_assign(it.key(), std::move(item));
    }
    out = std::move(items);
    return true;
  }
  static void write(Writer& w, const Map& v) {
    write_map(w, v, [](Writer& wr, const T& item) { Codec<T>::write(wr, item); });
  }
};

}  // namespace kivo::json
