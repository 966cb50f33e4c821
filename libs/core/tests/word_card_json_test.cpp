#include <gtest/gtest.h>

#include <string>

#include "kivo/core/word_card.hpp"

namespace kivo::core {
namespace {

TEST(WordCardReader, AcceptedForms) {
  struct Case {
    const char* reply;
    WordCard card;
  } cases[] = {
      {R"({"word":"run","phonetic":"/rʌn/","senses":[{"part_of_speech":"v.","definition":"跑"}],)"
       R"("forms":["ran","running"],"examples":[{"source":"I run.","target":"我跑。"}]})",
       {"run", "/rʌn/", {{"v.", "跑"}}, {"ran", "running"}, {{"I run.", "我跑。"}}}},
      // Every alias of the key table reads like the first spelling.
      {R"({"term":"run","ipa":"x","meanings":[{"pos":"v.","meaning":"跑"}],"inflections":[],)"
       R"("sentences":[{"sentence":"s","translation":"t"}]})",
       {"run", "x", {{"v.", "跑"}}, {}, {{"s", "t"}}}},
      {R"({"text":"a","pronunciation":null,"definitions":[{"partOfSpeech":"n.","translation":"d"}],)"
       R"("word_forms":["b"],"examples":[{"text":"s"}]})",
       {"a", std::nullopt, {{"n.", "d"}}, {"b"}, {{"s", ""}}}},
      // Short array forms of senses and examples; missing members are empty.
      {R"({"word":"w","senses":[["n.","d"],["v."],[]],"examples":[["s"],["s","t"]]})",
       {"w", std::nullopt, {{"n.", "d"}, {"v.", ""}, {"", ""}}, {}, {{"s", ""}, {"s", "t"}}}},
      // The whole card as an array; unknown keys skipped with their value; blank tail.
      {R"(["w", null, [], ["f"]])", {"w", std::nullopt, {}, {"f"}, {}}},
      {"{\"word\":\" W \",\"extra\":{\"deep\":[1,{\"x\":null}]}}\n\t ", {" W ", std::nullopt, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto card = read_word_card(c.reply);
    ASSERT_TRUE(card.ok()) << c.reply << ": " << card.error();
    EXPECT_EQ(*card, c.card) << c.reply;
  }
}

TEST(WordCardReader, UnreadableReplies) {
  const char* replies[] = {
      R"({"phonetic":"x"})",                          // no word under any key
      R"({"word":"a","text":"b"})",                   // word given twice through an alias
      R"({"word":"a","senses":[{"pos":"n","partOfSpeech":"v"}]})",
      R"({"word":"a","examples":[["s","t","u"]]})",   // third value
      R"({"word":"a","senses":["plain"]})",           // a sense must be an object or array
      R"({"word":"a","senses":[null]})",
      R"({"word":"a","forms":"ran"})",                // forms must be a list
      R"({"word":"a","forms":[1]})",
      R"({"word":"a","senses":null})",
      R"({"word":"a","examples":{}})",
      R"([])",                                        // empty array form
      R"(["w",null,[],[],[],"sixth"])",
      R"({"word":"a"} trailing)",
      R"("word")",
      "",
  };
  for (const char* reply : replies) {
    EXPECT_FALSE(read_word_card(reply).ok()) << reply;
  }
  auto missing = read_word_card(R"({"ipa":"x"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `word` at line 1 column 11");
}

TEST(WordCardWriter, CompactMembersInOrder) {
  WordCard card{"run", std::nullopt, {{"v.", "跑"}}, {"ran"}, {{"I run.", "我跑。"}}};
  EXPECT_EQ(word_card_json(card),
            R"({"word":"run","phonetic":null,"senses":[{"partOfSpeech":"v.","definition":"跑"}],)"
            R"("forms":["ran"],"examples":[{"source":"I run.","target":"我跑。"}]})");

  kivo::json::Writer w(kivo::json::Layout::compact);
  w.begin_object();
  w.key("requestId");
  kivo::json::write(w, std::uint64_t{7});
  write_word_card_members(w, WordCard{"a", "ə", {}, {}, {}});
  w.end_object();
  EXPECT_EQ(w.str(), R"({"requestId":7,"word":"a","phonetic":"ə","senses":[],"forms":[],"examples":[]})");

  auto back = read_word_card(word_card_json(card));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, card);
}

}  // namespace
}  // namespace kivo::core
