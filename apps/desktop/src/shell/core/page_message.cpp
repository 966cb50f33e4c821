// Reading a page's command message: size, then syntax and nesting, then shape.

#include "kivo/desktop/shell/page_message.hpp"

#include "kivo/json/read.hpp"

namespace kivo::desktop {

kivo::Result<PageMessage, std::string> read_page_message(std::string_view text) {
  constexpr std::string_view prefix = "Invalid command message: ";
  // Checked before parsing, so an oversized text costs no parse. A text of exactly the limit is
  // accepted.
  if (text.size() > kPageMessageMaxBytes)
    return kivo::unexpected(std::string(prefix) + "larger than " + std::to_string(kPageMessageMaxBytes) +
                            " bytes");
  auto parsed = kivo::json::parse(text);
  if (!parsed) return kivo::unexpected(std::string(prefix) + parsed.error());
  nlohmann::json& msg = *parsed;
  // A non-object gets end() here, and the test below checks is_object first, so cmd is not
  // dereferenced for an array or a number.
  auto cmd = msg.is_object() ? msg.find("cmd") : msg.end();
  if (!msg.is_object() || cmd == msg.end() || !cmd->is_string())
    return kivo::unexpected(std::string(prefix) + "expected {cmd, args} with an argument object");
  PageMessage out;
  out.command = cmd->get<std::string>();
  auto args = msg.find("args");
  if (args == msg.end()) {
    // A missing args counts as {}, so {"cmd":"x"} is accepted, while {"cmd":"x","args":null} is
    // refused below.
    out.args = nlohmann::json::object();
  } else if (args->is_object()) {
    out.args = std::move(*args);
  } else {
    return kivo::unexpected(std::string(prefix) + "expected {cmd, args} with an argument object");
  }
  return out;
}

}  // namespace kivo::desktop
