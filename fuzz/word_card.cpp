// A model's word-mode reply read as a card: no crash; a positioned message or a card that,
// written as the card event carries it, reads back equal.

#include "fuzz_check.hpp"
#include "kivo/core/word_card.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = kivo::core;
  const auto card = core::read_word_card(kivo::fuzz::as_text(data, size));
  if (!card.ok()) {
    KIVO_FUZZ_CHECK(!card.error().empty());
    return 0;
  }
  const std::string written = core::word_card_json(*card);
  KIVO_FUZZ_CHECK(kivo::fuzz::valid_utf8(written));
  const auto again = core::read_word_card(written);
  KIVO_FUZZ_CHECK(again.ok() && *again == *card);
  (void)core::is_word_lookup(card->word);
  return 0;
}
