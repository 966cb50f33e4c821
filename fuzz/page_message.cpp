// A page's command message as the shell receives it: no crash; a refusal names the fault, an
// accepted message holds the command name and an argument object, and reads only what the
// strict JSON reader accepts.

#include "fuzz_check.hpp"
#include "kivo/desktop/shell/page_message.hpp"
#include "kivo/json/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kivo::fuzz::as_text(data, size);
  const auto message = kivo::desktop::read_page_message(text);
  if (!message.ok()) {
    KIVO_FUZZ_CHECK(message.error().starts_with("Invalid command message: "));
    return 0;
  }
  KIVO_FUZZ_CHECK(size <= kivo::desktop::kPageMessageMaxBytes);
  KIVO_FUZZ_CHECK(message->args.is_object());
  const auto parsed = kivo::json::parse(text);
  KIVO_FUZZ_CHECK(parsed.ok() && parsed->is_object());
  KIVO_FUZZ_CHECK((*parsed)["cmd"] == message->command);
  return 0;
}
