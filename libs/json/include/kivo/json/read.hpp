#pragma once
// One call per source: a whole document read into any type that has a Codec (records, enums,
// lists, maps, scalars), giving the value or the one message of the reading rule.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kivo/json/codec.hpp"
#include "kivo/json/record.hpp"
#include "kivo/json/text_reader.hpp"
#include "kivo/result.hpp"

namespace kivo::json {

// Text of a file: exactly one value, white space around it; messages end in
// " at line L column C".
template <typename T>
kivo::Result<T, std::string> from_text(std::string_view text) {
  TextReader r(text);
  T value{};
  if (!Codec<T>::read_text(r, value) || !r.finish()) return kivo::unexpected(r.message());
  return value;
}

// Stored bytes: the same rule; ill-formed UTF-8 in a string is "invalid unicode code point".
template <typename T>
kivo::Result<T, std::string> from_bytes(std::span<const std::uint8_t> bytes) {
  return from_text<T>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A value that arrived already parsed (a page's call argument): messages carry no position.
template <typename T>
kivo::Result<T, std::string> from_value(const nlohmann::json& v) {
  T value{};
  std::string error;
  if (!Codec<T>::read_value(v, error, value)) return kivo::unexpected(std::move(error));
  return value;
}

// Appends `value` where the writer stands.
template <typename T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

// The whole document of `value`.
template <typename T>
std::string to_text(const T& value, Layout layout = Layout::compact) {
  Writer w(layout);
  Codec<T>::write(w, value);
  return w.take();
}

// Any JSON text into a parsed value under the same strict rules and messages. A key repeated in
// an object keeps its later value, or with DuplicateKeys::refuse is "duplicate field `key`".
kivo::Result<nlohmann::json, std::string> parse(
    std::string_view text, DuplicateKeys duplicates = DuplicateKeys::keep_last);

}  // namespace kivo::json
