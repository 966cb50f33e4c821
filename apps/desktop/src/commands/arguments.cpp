// The texts of argument failures, which name the command and the key.
#include "kivo/desktop/commands/arguments.hpp"


namespace kivo::desktop {

std::string missing_argument_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(": argument `").append(key).append("` is missing");
  return text;
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view complaint) {
  std::string text = "command ";
  text.append(command).append(": argument `").append(key).append("` is invalid: ");
  text.append(complaint);
  return text;
}

}  // namespace kivo::desktop
