// The strict JSON reader on arbitrary bytes: no crash, a positioned message on refusal, the same
// verdict and value as nlohmann's strict parser, and a written value reads back equal.

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kivo/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kivo::fuzz::as_text(data, size);
  const auto read = kivo::json::parse(text);
  const auto strict = kivo::json::parse(text, kivo::json::DuplicateKeys::refuse);

  if (!read.ok()) {
    KIVO_FUZZ_CHECK(read.error().find(" at line ") != std::string::npos);
    // Refusing repeated keys can only stop the reading earlier.
    KIVO_FUZZ_CHECK(!strict.ok());
    KIVO_FUZZ_CHECK(strict.error() == read.error() || strict.error().starts_with("duplicate field `"));
    // Where our rule is deliberately stricter than nlohmann's: a byte-order mark, nesting
    // beyond 127 levels, and a NUL byte, which nlohmann takes for the end of the input.
    const bool stricter = text.starts_with("\xEF\xBB\xBF") ||
                          text.find('\0') != std::string_view::npos ||
                          read.error().starts_with("recursion limit exceeded");
    if (!stricter) KIVO_FUZZ_CHECK(!nlohmann::json::accept(text));
    return 0;
  }

  KIVO_FUZZ_CHECK(nlohmann::json::accept(text));
  KIVO_FUZZ_CHECK(*read == nlohmann::json::parse(text));
  if (strict.ok()) {
    KIVO_FUZZ_CHECK(*strict == *read);
  } else {
    KIVO_FUZZ_CHECK(strict.error().starts_with("duplicate field `"));
  }

  for (auto layout : {kivo::json::Layout::compact, kivo::json::Layout::pretty}) {
    const std::string written = kivo::json::to_text(*read, layout);
    const auto again = kivo::json::parse(written, kivo::json::DuplicateKeys::refuse);
    KIVO_FUZZ_CHECK(again.ok() && *again == *read);
  }
  return 0;
}
