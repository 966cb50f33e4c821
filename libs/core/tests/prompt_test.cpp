/*
 * Checks how translation style presets are cleaned, looked up and turned into a model request.
 * Custom styles pass through normalize_custom_style, which refuses or tidies them; find_style and
 * all_styles then work on a list mixing good and refused entries. The chosen preset and a
 * PromptContext go into build_system_prompt, which joins rules, languages, style and optional
 * sections. Expected strings are compared byte for byte, so wording, blank lines and section order
 * are part of the contract.
 */
#include "kivo/core/prompt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kivo::core {
namespace {

// The default label is not blank, so a test that only cares about the id does not trigger the
// fallback label.
CustomStyle style(std::string id, std::string label = "L") {
  CustomStyle s;
  s.id = std::move(id);
  s.label = std::move(label);
  return s;
}

TEST(Styles, BuiltinsInFixedOrder) {
  const auto presets = builtin_style_presets();
  ASSERT_EQ(presets.size(), 7u);
  const char* ids[] = {"standard", "casual", "business", "academic", "technical", "free", "literal"};
  const float temps[] = {0.2f, 0.4f, 0.2f, 0.1f, 0.1f, 0.5f, 0.0f};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(presets[i].id, ids[i]);
    EXPECT_EQ(presets[i].temperature, temps[i]);
    EXPECT_FALSE(presets[i].custom);
    EXPECT_FALSE(presets[i].explain);
    EXPECT_TRUE(presets[i].few_shot.empty());
  }
  EXPECT_EQ(presets[0].label, "标准");
  EXPECT_EQ(presets[6].instruction, "贴近原文结构逐词对应翻译，保留原文语序，即使译文略显生硬。");
  // The size counts UTF-8 bytes, not characters, so an edit that changes the length of the rules
  // must update this number.
  EXPECT_EQ(fixed_rules_text().size(), 575u);
}

TEST(Styles, NormaliseRefusals) {
  struct Case {
    std::string id;
    std::string message;
  } cases[] = {
      {"  ", "预设 id 不能为空"},
      {" standard ", "「standard」是内置预设的 id，不能再被占用"},
      {std::string(65, 'a'), "预设 id 不能超过 64 个字符"},
  };
  for (const auto& c : cases) {
    // Ids are trimmed before they are checked: " standard " is refused with the trimmed name in
    // its message, and two spaces count as empty.
    auto r = normalize_custom_style(style(c.id));
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_TRUE(normalize_custom_style(style(std::string(64, 'a'))).ok());
  std::string han;
  // This id is 64 characters but 192 bytes in UTF-8. Its acceptance shows that the limit counts
  // characters.
  for (int i = 0; i < 64; ++i) han += "字";
  EXPECT_TRUE(normalize_custom_style(style(han)).ok());
}

TEST(Styles, NormaliseCleansFields) {
  CustomStyle s = style(" mine ", "   ");
  s.instruction = "  do it  ";
  s.explain = true;
  // The first pair survives with one empty side, the second is dropped because both sides are
  // blank, and the third is trimmed. That leaves two examples.
  s.few_shot = {{" a ", ""}, {"  ", " "}, {"x", " y "}};
  auto r = normalize_custom_style(s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, "mine");
  EXPECT_EQ(r->label, "未命名预设");
  EXPECT_EQ(r->instruction, "do it");
  EXPECT_TRUE(r->custom);
  EXPECT_TRUE(r->explain);
  ASSERT_EQ(r->few_shot.size(), 2u);
  EXPECT_EQ(r->few_shot[0], std::make_pair(std::string("a"), std::string()));
  EXPECT_EQ(r->few_shot[1], std::make_pair(std::string("x"), std::string("y")));

  // Finite values are clamped to 0 through 2, so 3.5 becomes 2.0 and -1 becomes 0. NaN and
  // infinity fall back to 0.2 instead, so infinity does not end up at the upper bound.
  const std::pair<float, float> temps[] = {
      {3.5f, 2.0f}, {-1.0f, 0.0f}, {0.7f, 0.7f},
      {std::numeric_limits<float>::quiet_NaN(), 0.2f},
      {std::numeric_limits<float>::infinity(), 0.2f}};
  for (auto [in, out] : temps) {
    s.temperature = in;
    EXPECT_EQ(normalize_custom_style(s)->temperature, out) << in;
  }
}

TEST(Styles, FindAndList) {
  CustomStyle first = style("dup", "first");
  CustomStyle second = style("dup", "second");
  std::vector<CustomStyle> customs = {
      style(" standard "),  // refused: shadows a built-in
      style("casual"),      // refused too; the built-in answers
      first, second, style("  "), style("mine", "Mine")};
  struct Case {
    const char* id;
    const char* want_id;
    const char* want_label;
    bool custom;
  } cases[] = {
      {"casual", "casual", "口语", false},
      {" standard ", "standard", "标准", false},
      {"dup", "dup", "first", true},
      {"mine", "mine", "Mine", true},
      {"nobody", "standard", "标准", false},
      {"", "standard", "标准", false},
  };
  for (const auto& c : cases) {
    // An unknown or empty id yields the standard preset rather than a failure. With two customs
    // called "dup", the first in the list answers.
    const StylePreset found = find_style(customs, c.id);
    EXPECT_EQ(found.id, c.want_id) << c.id;
    EXPECT_EQ(found.label, c.want_label) << c.id;
    EXPECT_EQ(found.custom, c.custom) << c.id;
  }

  const auto all = all_styles(customs);
  // Seven built-ins plus first, second and mine make ten. The two ids that shadow built-ins and
  // the blank one are left out, but duplicates both stay.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[7].label, "first");
  EXPECT_EQ(all[8].label, "second");
  EXPECT_EQ(all[9].id, "mine");
  EXPECT_TRUE(all[9].custom);
}

TEST(Prompt, FillsPlaceholders) {
  PromptContext ctx;
  ctx.target_lang = "English";
  // {text} becomes the word 原文, not the user's text, and the unknown {x} stays as written.
  EXPECT_EQ(fill_instruction("把{text}译成{target_lang}，{x}", ctx), "把原文译成English，{x}");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{{var}}", "{{var}}"},
      {"a {open", "a {open"},
      {"{} {app_name} {source_lang}", "{} 当前应用 原文的语言"},
      {"[{glossary}]", "[]"},
      {"}{text}{", "}原文{"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_instruction(c.in, ctx), c.out) << c.in;
  // Spaces are not treated as a missing value here: they are copied into the instruction, unlike
  // the fallback wording used for an empty app name or source language.
  ctx.glossary = "  ";
  ctx.app_name = "Mail";
  ctx.source_lang = "日本語";
  EXPECT_EQ(fill_instruction("[{glossary}] {app_name} {source_lang}", ctx), "[  ] Mail 日本語");
}

TEST(Prompt, MinimalContextHasThreeParts) {
  PromptContext ctx;
  ctx.target_lang = "中文";
  const auto req = build_system_prompt(find_style({}, "standard"), ctx, "  hello  ");
  EXPECT_EQ(req.system_prompt, std::string(fixed_rules_text()) +
                                   "\n\n目标语言：中文\n\n翻译风格：用自然、准确的现代语言翻译，保持原文语气与信息密度。");
  // The user text keeps its outer spaces; nothing trims it on the way into the request.
  EXPECT_EQ(req.user_text, "  hello  ");
  EXPECT_EQ(req.temperature, 0.2f);
  EXPECT_EQ(req.max_tokens, 8192u);
  EXPECT_FALSE(req.json_output);
}

TEST(Prompt, FullContextWithExamples) {
  CustomStyle s = style("mine", "Mine");
  s.instruction = "Use {glossary} for {app_name}";
  s.temperature = 0.7f;
  s.explain = true;
  s.few_shot = {{"a", "b"}, {"c", "d"}};
  const StylePreset preset = *normalize_custom_style(s);
  // The values are positional: target language, source language, glossary, application name.
  PromptContext ctx{"English", "中文", "- 猫 → cat", "Notes"};
  const auto req = build_system_prompt(preset, ctx, "text");
  EXPECT_EQ(req.system_prompt, std::string(fixed_rules_text()) +
                                   "\n\n目标语言：English\n原文语言：中文"
                                   "\n\n翻译风格：Use - 猫 → cat for Notes"
                                   "\n\n术语表（必须遵守）：\n- 猫 → cat"
                                   "\n\n这段文本来自应用：Notes"
                                   "\n\n在译文后另起一行，以「注释：」开头给出一句必要说明。");
  // Examples travel in the user text, not the system prompt. The real text comes last and has no
  // label.
  EXPECT_EQ(req.user_text, "原文：a\n译文：b\n\n原文：c\n译文：d\n\ntext");
  EXPECT_EQ(req.temperature, 0.7f);

  ctx.glossary = " \n ";
  const auto blank = build_system_prompt(preset, ctx, "text");
  // A blank glossary removes its own section, yet {glossary} inside the instruction is still
  // replaced by the raw whitespace.
  EXPECT_EQ(blank.system_prompt.find("术语表（必须遵守）"), std::string::npos);
  EXPECT_NE(blank.system_prompt.find("翻译风格：Use  \n  for Notes"), std::string::npos);
}

}  // namespace
}  // namespace kivo::core
