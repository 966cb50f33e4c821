// A provider's model-list reply for each wire kind: no crash (nor an escaping exception); either
// the reader's message or a sorted list of distinct names.

#include <algorithm>

#include "fuzz_check.hpp"
#include "kivo/core/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = kivo::core;
  const std::string_view body = kivo::fuzz::as_text(data, size);
  for (auto wire : {core::WireKind::OpenAiCompatible, core::WireKind::Anthropic,
                    core::WireKind::Gemini, core::WireKind::AzureOpenAi}) {
    const auto models = core::parse_model_list(wire, body);
    if (!models.ok()) {
      KIVO_FUZZ_CHECK(models.error().kind() == core::CoreErrorKind::UnexpectedResponse);
      // The reader's message quotes what it last read, ill-formed bytes included.
      if (kivo::fuzz::valid_utf8(body)) {
        KIVO_FUZZ_CHECK(kivo::fuzz::valid_utf8(models.error().display()));
      }
      continue;
    }
    KIVO_FUZZ_CHECK(std::is_sorted(models->begin(), models->end()));
    KIVO_FUZZ_CHECK(std::adjacent_find(models->begin(), models->end()) == models->end());
  }
  return 0;
}
