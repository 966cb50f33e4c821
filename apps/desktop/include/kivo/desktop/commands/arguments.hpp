#pragma once
// Reading a command's arguments from the JSON object a page sent. Each argument is read by its
// key with the JSON library's codec for its kind, so the complaints (a fraction or a negative
// number for an unsigned one, a number beyond the range, a string for a boolean...) are the same
// everywhere. A handler reads its arguments one after another and stops at the first failure,
// whose text is the reply: nothing of the command has run yet. A command reads only the keys its
// entry in the command table declares (the table is checked against the pages' client): reading
// another is a fault of the program and throws.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/json/read.hpp"
#include "kivo/result.hpp"

// In a command's body: reads one argument into `var`, or answers the reading's failure. The
// arguments are read in order, so the first failure is the reply.
#define KIVO_ARG(var, expr)                                   \
  auto var = (expr);                                          \
  if (!var) return kivo::unexpected(std::move(var).error())

namespace kivo::desktop {

// "command {command}: argument `{key}` is missing"
std::string missing_argument_text(std::string_view command, std::string_view key);
// "command {command}: argument `{key}` is invalid: {complaint}"
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view complaint);

template <typename T>
using ArgResult = kivo::Result<T, std::string>;

class CommandArgs {
 public:
  // `args` is the call's argument object (anything else reads as having no keys); `declared`,
  // when given, the space-separated keys the command may read.
  CommandArgs(std::string_view command, const nlohmann::json& args,
              std::optional<std::string_view> declared = std::nullopt)
      : command_(command), args_(args), declared_(declared) {}

  // A required argument: missing (or the arguments not an object) is an error, and so is null
  // unless T itself takes null.
  template <typename T>
  ArgResult<T> required(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return kivo::unexpected(missing_argument_text(command_, key));
    auto read = json::from_value<T>(*value);
    if (!read) return kivo::unexpected(invalid_argument_text(command_, key, read.error()));
    return std::move(*read);
  }

  // An optional argument: missing and null both give none.
  template <typename T>
  ArgResult<std::optional<T>> optional(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto read = json::from_value<T>(*value);
    if (!read) return kivo::unexpected(invalid_argument_text(command_, key, read.error()));
    return std::optional<T>(std::move(*read));
  }

  // A record read by its own reader (e.g. read_settings_from_ipc), whose message is the
  // complaint.
  template <typename T, typename Reader>
  ArgResult<T> record(std::string_view key, Reader&& reader) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return kivo::unexpected(missing_argument_text(command_, key));
    auto read = reader(*value);
    if (!read) return kivo::unexpected(invalid_argument_text(command_, key, read.error()));
    return std::move(*read);
  }

  std::string_view command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (declared_ && !declares(*declared_, key)) {
      throw std::logic_error("command " + std::string(command_) +
                             " reads the undeclared argument `" + std::string(key) + "`");
    }
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  static bool declares(std::string_view declared, std::string_view key) {
    while (!declared.empty()) {
      const auto space = declared.find(' ');
      if (declared.substr(0, space) == key) return true;
      if (space == std::string_view::npos) break;
      declared.remove_prefix(space + 1);
    }
    return false;
  }

  std::string_view command_;
  const nlohmann::json& args_;
  std::optional<std::string_view> declared_;
};

}  // namespace kivo::desktop
