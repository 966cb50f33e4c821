/*
 * Ties the word card types to JSON in both directions. Each json_form() describes one struct as a
 * record of keys, aliases and member pointers, which the kivo::json templates use to read a
 * model's reply and to write a whole card. write_word_card_members() instead spells out the card's
 * own keys by hand, so a new WordCard field has to be added there as well as in the record.
 */
#include "kivo/core/word_card.hpp"

namespace kivo::core {

// The models answer with many spellings of the same keys; every spelling is
// accepted, and a field given twice under any of them makes the card unreadable.
const kivo::json::Record<WordSense>& json_form(kivo::json::Tag<WordSense>) {
  // An alias belongs to the field named before it: {"pos": "n.", "meaning": "x"} fills
  // part_of_speech and definition. The static is built on the first call and lives on, so the
  // returned reference stays valid.
  static const auto form = kivo::json::Record<WordSense>("WordSense")
                               .field("partOfSpeech", &WordSense::part_of_speech)
                               .alias("part_of_speech")
                               .alias("pos")
                               .field("definition", &WordSense::definition)
                               .alias("meaning")
                               .alias("translation");
  return form;
}

const kivo::json::Record<WordExample>& json_form(kivo::json::Tag<WordExample>) {
  // Aliases count per record, so "translation" means the target here but the definition in a
  // WordSense.
  static const auto form = kivo::json::Record<WordExample>("WordExample")
                               .field("source", &WordExample::source)
                               .alias("text")
                               .alias("sentence")
                               .field("target", &WordExample::target)
                               .alias("translation");
  return form;
}

const kivo::json::Record<WordCard>& json_form(kivo::json::Tag<WordCard>) {
  // required() follows the aliases of "word" and applies to that field; no other field of the
  // three records is marked so.
  static const auto form = kivo::json::Record<WordCard>("WordCard")
                               .field("word", &WordCard::word)
                               .alias("term")
                               .alias("text")
                               .required()
                               .field("phonetic", &WordCard::phonetic)
                               .alias("ipa")
                               .alias("pronunciation")
                               .field("senses", &WordCard::senses)
                               .alias("definitions")
                               .alias("meanings")
                               .field("forms", &WordCard::forms)
                               .alias("inflections")
                               .alias("word_forms")
                               .field("examples", &WordCard::examples)
                               .alias("sentences");
  return form;
}

kivo::Result<WordCard, std::string> read_word_card(std::string_view reply) {
  return kivo::json::from_text<WordCard>(reply);
}

void write_word_card_members(kivo::json::Writer& writer, const WordCard& card) {
  // Writes no braces: the caller must have an object open, and can put members of its own beside
  // these.
  writer.key("word");
  kivo::json::write(writer, card.word);
  writer.key("phonetic");
  kivo::json::write(writer, card.phonetic);
  writer.key("senses");
  kivo::json::write(writer, card.senses);
  writer.key("forms");
  kivo::json::write(writer, card.forms);
  writer.key("examples");
  kivo::json::write(writer, card.examples);
}

std::string word_card_json(const WordCard& card) { return kivo::json::to_text(card); }

}  // namespace kivo::core
