#pragma once
// The message texts of reading: what was found, what was expected, and the message forms.
//
//   invalid_type(found_null(), "a string")      -> invalid type: null, expected a string
//   invalid_value(found_integer(-1), "u32")     -> invalid value: integer `-1`, expected u32
//   invalid_length(1, "struct Glossary with 5 elements")
//   missing_field("id"), duplicate_field("sourceLang")
//   unknown_variant("Failover", {"warn", "failover"})
//                      -> unknown variant `Failover`, expected `warn` or `failover`
// A text source appends " at line L column C" (see TextReader); a parsed value gives no position.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kivo::json {

std::string found_null();
std::string found_boolean(bool v);
std::string found_integer(std::uint64_t v);
std::string found_integer(std::int64_t v);
std::string found_float(double v);              // floating point `90.0` (the writer's number text)
std::string found_string(std::string_view v);   // string "abc", quotes and controls escaped
std::string found_sequence();
std::string found_map();
// What a parsed value is, in the forms above.
std::string found_value(const nlohmann::json& v);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, const std::vector<std::string>& variants);

}  // namespace kivo::json
