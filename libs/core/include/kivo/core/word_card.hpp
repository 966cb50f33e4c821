#pragma once
// Word mode: the test that sends short texts to the dictionary card, the card's
// prompt, and the card records with their reader and compact writer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/prompt.hpp"
#include "kivo/json/json.hpp"
#include "kivo/result.hpp"

namespace kivo::core {

struct WordSense {
  std::string part_of_speech;
  std::string definition;
  bool operator==(const WordSense&) const = default;
};

struct WordExample {
  std::string source;
  std::string target;
  bool operator==(const WordExample&) const = default;
};

struct WordCard {
  std::string word;
  std::optional<std::string> phonetic;
  std::vector<WordSense> senses;
  std::vector<std::string> forms;
  std::vector<WordExample> examples;
  bool operator==(const WordCard&) const = default;
};

// JSON forms: read from a model's reply under the key table of word mode, written
// compactly with "partOfSpeech" for the sense's part of speech.
const kivo::json::Record<WordSense>& json_form(kivo::json::Tag<WordSense>);
const kivo::json::Record<WordExample>& json_form(kivo::json::Tag<WordExample>);
const kivo::json::Record<WordCard>& json_form(kivo::json::Tag<WordCard>);

// Reads a card from a reply that holds exactly one JSON value; the error is the reader's message.
kivo::Result<WordCard, std::string> read_word_card(std::string_view reply);

// Writes the card's five members into an object the caller has opened (the card
// event puts its own members first).
void write_word_card_members(kivo::json::Writer& writer, const WordCard& card);

// The card alone as a compact JSON object.
std::string word_card_json(const WordCard& card);

// True when the text is short enough to be looked up as a word or short phrase.
bool is_word_lookup(std::string_view text);

// The request asking the model for exactly one JSON word card.
ChatRequest build_word_card_prompt(std::string_view text, const PromptContext& context);

}  // namespace kivo::core
