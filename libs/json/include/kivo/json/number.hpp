#pragma once
// Floating-point numbers as JSON text: the shortest decimal digits that read back to the same
// value, laid out so that whole numbers keep ".0" (1.0, 100.0), small and moderate values are
// plain decimals (0.85, 0.0001) and very large or small ones use an exponent without "+"
// (1e16, 1.5e-7). Non-finite values give "NaN", "inf" or "-inf"; the Writer writes those as null.

#include <string>

namespace kivo::json {

// Appends the text of a double.
void append_f64(std::string& out, double value);
// Appends the text of a float, with the shortest digits at single precision (0.1f gives "0.1");
// its plain form covers values below 1e13 and down to 0.000001, exponents beyond.
void append_f32(std::string& out, float value);

std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace kivo::json
