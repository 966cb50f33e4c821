#pragma once
// Word mode: the test that sends short texts to the dictionary card, the card's
// prompt, and the card records with their reader and compact writer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/prompt.hpp"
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

// True when the text is short enough to be looked up as a word or short phrase.
bool is_word_lookup(std::string_view text);

// The request asking the model for exactly one JSON word card.
ChatRequest build_word_card_prompt(std::string_view text, const PromptContext& context);

}  // namespace kivo::core
