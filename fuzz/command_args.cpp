// A page's command arguments as the dispatcher reads them: the bytes parsed the way the page
// message reader parses them, then the argument readers of the commands (history filters, the
// settings record, numbers, texts, flags). No crash and no escaping exception; a refusal is one
// of the two argument texts and names the key it read.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kivo/desktop/commands/arguments.hpp"
#include "kivo/desktop/commands/history_args.hpp"
#include "kivo/desktop/settings/read.hpp"

namespace {

namespace desktop = kivo::desktop;

template <typename T>
void check_refusal(const desktop::ArgResult<T>& read, std::string_view key) {
  if (read) return;
  const std::string& text = read.error();
  KIVO_FUZZ_CHECK(text.starts_with("command fuzz: argument `" + std::string(key) + "` is "));
  KIVO_FUZZ_CHECK(text.find(" is missing") != std::string::npos ||
                  text.find(" is invalid: ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = nlohmann::json::parse(kivo::fuzz::as_text(data, size), nullptr,
                                          /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  const desktop::CommandArgs reader("fuzz", args);

  check_refusal(reader.optional<desktop::HistoryFilterDto>("filter"), "filter");
  check_refusal(reader.required<std::uint32_t>("limit"), "limit");
  check_refusal(reader.optional<std::uint32_t>("offset"), "offset");
  check_refusal(reader.required<std::int64_t>("id"), "id");
  check_refusal(reader.required<std::string>("text"), "text");
  check_refusal(reader.optional<bool>("paused"), "paused");
  check_refusal(reader.optional<double>("x"), "x");
  check_refusal(reader.required<std::vector<std::string>>("models"), "models");
  check_refusal(reader.record<desktop::Settings>("settings", desktop::read_settings_from_ipc),
                "settings");
  return 0;
}
