/*
 * Turns a whole JSON text into a value tree; anything but whitespace after the value is an error
 * with a position.
 */
#include "kivo/json/read.hpp"

namespace kivo::json {

kivo::Result<nlohmann::json, std::string> parse(std::string_view text, DuplicateKeys duplicates) {
  TextReader r(text);
  nlohmann::json value;
  if (!r.read_value(value, duplicates) || !r.finish()) return kivo::unexpected(r.message());
  return value;
}

}  // namespace kivo::json
