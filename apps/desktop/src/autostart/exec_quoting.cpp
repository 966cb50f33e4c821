// Quoting a program path for the Exec key of a desktop entry, and reading it back.

#include "kivo/desktop/autostart/autostart.hpp"

namespace kivo::desktop {

std::string exec_value_for(std::string_view program) {
  // Argument level: one double-quoted argument.
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a single % would start a field code
    quoted += c;
  }
  quoted += '"';
  // String level: the value as a desktop entry stores it.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::optional<std::string> exec_program(std::string_view exec_value) {
  // String level.
  std::string value;
  for (std::size_t i = 0; i < exec_value.size(); ++i) {
    const char c = exec_value[i];
    if (c != '\\' || i + 1 == exec_value.size()) {
      value += c;
      continue;
    }
    switch (exec_value[++i]) {
      case 's': value += ' '; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case '\\': value += '\\'; break;
      default:
        value += '\\';
        value += exec_value[i];
    }
  }
  // Argument level: the first argument, quoted or bare.
  std::size_t i = value.find_first_not_of(" \t");
  if (i == std::string::npos) return std::nullopt;
  std::string program;
  if (value[i] == '"') {
    for (++i; i < value.size() && value[i] != '"'; ++i) {
      const char c = value[i];
      if (c == '\\' && i + 1 < value.size()) {
        const char next = value[i + 1];
        if (next == '"' || next == '`' || next == '$' || next == '\\') {
          program += next;
          ++i;
          continue;
        }
      }
      if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
      program += c;
    }
  } else {
    for (; i < value.size() && value[i] != ' ' && value[i] != '\t'; ++i) {
      if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
      program += value[i];
    }
  }
  return program;
}

}  // namespace kivo::desktop
