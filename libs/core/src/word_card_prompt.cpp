/*
 * Builds the chat request that asks a model for a dictionary entry as JSON, with the instructions
 * in the system prompt and the looked-up text alone as the user message.
 */
#include "kivo/core/text.hpp"
#include "kivo/core/word_card.hpp"

namespace kivo::core {

ChatRequest build_word_card_prompt(std::string_view text, const PromptContext& context) {
  const std::string source = context.source_lang ? *context.source_lang : std::string("多语言");
  const std::string& target = context.target_lang;

  std::string prompt;
  prompt += "你是一部" + source + "词典。用户给你一个词或短语，你返回结构化词卡。\n";
  prompt += "只输出 JSON，不要 markdown 代码围栏，不要任何解释。字段：\n";
  prompt += "{\n";
  prompt += "\"word\": \"原词\",\n";
  prompt += "\"phonetic\": \"发音标注：英文等用国际音标，中文用拼音（带声调），日文用罗马字；没有则空串\",\n";
  // The reader accepts part_of_speech as an alias of partOfSpeech; a key renamed here must stay
  // known to the records.
  prompt += "\"senses\": [{\"part_of_speech\": \"词性\", \"definition\": \"用" + target + "写的释义\"}],\n";
  prompt += "\"forms\": [\"词形变化，如时态/复数\"],\n";
  prompt += "\"examples\": [{\"source\": \"例句原文\", \"target\": \"该例句的" + target + "译文\"}]\n";
  prompt += "}\n";
  prompt += "释义按常用度排序，最多 4 条；例句给 2 条，要能体现该词的典型用法。";
  if (context.glossary && !trim(*context.glossary).empty()) {
    prompt += "\n\n术语表（必须遵守，释义与例句译文都按它翻译）：\n";
    prompt += *context.glossary;
  }

  ChatRequest request;
  request.system_prompt = std::move(prompt);
  request.user_text = std::string(text);
  request.temperature = 0.3f;
  request.max_tokens = 8192;
  // The OpenAI-style and Gemini bodies turn this into a JSON mode; the Anthropic body ignores it
  // and relies on the prompt's wording.
  request.json_output = true;
  return request;
}

}  // namespace kivo::core
