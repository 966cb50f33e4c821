#include "kivo/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kivo::json {
namespace {

// Lays out shortest digits d1..dn with value = 0.d1..dn x 10^kk.
// `max_plain` is the largest kk written without exponent, `min_plain` the smallest kk > which a
// "0.000ddd" form is used; single precision switches to exponents earlier than double.
void layout(std::string& out, bool negative, std::string_view digits, int kk, int max_plain,
            int min_plain) {
  const int n = static_cast<int>(digits.size());
  if (negative) out += '-';
  if (n <= kk && kk <= max_plain) {
    out.append(digits);
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_plain) {
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out += '.';
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (min_plain < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Splits the scientific text of to_chars ("-1.2345e+20") into sign, digits and exponent.
template <typename F>
void append_number(std::string& out, F value, int max_plain, int min_plain) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  layout(out, negative, digits, exp + 1, max_plain, min_plain);
}

}  // namespace

void append_f64(std::string& out, double value) { append_number(out, value, 16, -5); }
void append_f32(std::string& out, float value) { append_number(out, value, 13, -6); }

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

std::string format_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

}  // namespace kivo::json
