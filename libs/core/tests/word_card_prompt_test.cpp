/*
 * Checks two independent functions: one decides from the text alone whether it is a word lookup,
 * the other builds the model request for a word card. The lookup is tested by a table of texts,
 * the request by comparing its prompt and settings while one context is changed step by step.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivo/core/word_card.hpp"

namespace kivo::core {
namespace {

// Pairs of rows mark the limits: three space-separated words pass and four fail, 40 letters pass
// and 41 fail, eight Chinese characters pass and nine fail.
TEST(WordLookup, Table) {
  struct Case {
    std::string text;
    bool word;
  } cases[] = {
      {"apple", true},
      {"  apple\n", true},
      {"New York City", true},
      {"state of the art", false},
      {"東京", true},
      {"東京タワー", true},
      {"iPhone 15 Pro", true},
      {"iPhone 15 Pro Max", false},
      {"Apple.", false},
      {"很好！", false},
      {"猫が好き", false},
      {"日本語を話す", false},
      {"九个汉字九个汉字九", false},
      {"八个汉字八个汉字", true},
      {std::string(41, 'a'), false},
      {std::string(40, 'a'), true},
      {"   ", false},
      {"", false},
      {"x + y", true},
      {"- / --", true},
      {"a, b: c", true},
      {"café au lait", true},
      {"東京 tower big", true},
      {"東京 tower big day", false},
      // Digits of any script and other numerals count as letters or digits.
      {"Ⅷ ½ ٣", true},
      {"Ⅷ ½ ٣ ①", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_word_lookup(c.text), c.word) << c.text;
}

TEST(WordCardPrompt, FillsLanguagesAndGlossary) {
  PromptContext ctx;
  ctx.target_lang = "中文";
  ctx.source_lang = "English";
  const auto req = build_word_card_prompt(" run ", ctx);
  const std::string expected =
      "你是一部English词典。用户给你一个词或短语，你返回结构化词卡。\n"
      "只输出 JSON，不要 markdown 代码围栏，不要任何解释。字段：\n"
      "{\n"
      "\"word\": \"原词\",\n"
      "\"phonetic\": \"发音标注：英文等用国际音标，中文用拼音（带声调），日文用罗马字；没有则空串\",\n"
      "\"senses\": [{\"part_of_speech\": \"词性\", \"definition\": \"用中文写的释义\"}],\n"
      "\"forms\": [\"词形变化，如时态/复数\"],\n"
      "\"examples\": [{\"source\": \"例句原文\", \"target\": \"该例句的中文译文\"}]\n"
      "}\n"
      "释义按常用度排序，最多 4 条；例句给 2 条，要能体现该词的典型用法。";
  EXPECT_EQ(req.system_prompt, expected);
  // The spaces around the word reach the request untrimmed.
  EXPECT_EQ(req.user_text, " run ");
  EXPECT_EQ(req.temperature, 0.3f);
  EXPECT_EQ(req.max_tokens, 8192u);
  EXPECT_TRUE(req.json_output);

  // Without a source language the opening names a multilingual dictionary instead; a glossary of
  // blanks adds no section.
  ctx.source_lang.reset();
  ctx.glossary = "  ";
  const auto plain = build_word_card_prompt("run", ctx);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(plain.system_prompt.rfind("你是一部多语言词典。", 0), 0u);
  EXPECT_EQ(plain.system_prompt.find("术语表"), std::string::npos);

  ctx.glossary = " - run → 跑 ";
  const auto with_terms = build_word_card_prompt("run", ctx);
  const std::string tail = "\n\n术语表（必须遵守，释义与例句译文都按它翻译）：\n - run → 跑 ";
  // Stops the test first, since the unsigned subtraction below would wrap on a shorter prompt and
  // substr would throw.
  ASSERT_GE(with_terms.system_prompt.size(), tail.size());
  EXPECT_EQ(with_terms.system_prompt.substr(with_terms.system_prompt.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kivo::core
