/*
 * Checks the pure decisions around a translation run: whether a key is usable, which model is
 * asked, which remedies an error offers, and how a reply becomes a word card. The functions are
 * called directly with values, without a window or a running app, so the tests share no state and
 * can run in any order. Where several inputs compete, tables pair them with the result and so fix
 * which one wins.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/runs/translator_rules.hpp"

namespace kivo::desktop {
namespace {

using core::CoreErrorKind;
using core::KeyPolicy;

TEST(UsableApiKey, LocalServersNeedNoKeyOthersNeedANonBlankOneHandedOnUntrimmed) {
  EXPECT_EQ(usable_api_key(KeyPolicy::Local, std::nullopt), std::optional<std::string>(""));
  // Blank keys are handed on as given for a local server; the key is neither trimmed nor turned
  // into nothing.
  EXPECT_EQ(usable_api_key(KeyPolicy::Local, std::string("  ")), std::optional<std::string>("  "));
  for (auto policy : {KeyPolicy::Required, KeyPolicy::CustomEndpoint, KeyPolicy::Azure}) {
    EXPECT_EQ(usable_api_key(policy, std::nullopt), std::nullopt);
    EXPECT_EQ(usable_api_key(policy, std::string(" \t\n")), std::nullopt);
    // Trimming only serves the blank test: " sk-1 " passes and comes back with both spaces.
    EXPECT_EQ(usable_api_key(policy, std::string(" sk-1 ")), std::optional<std::string>(" sk-1 "));
  }
}

// The job's model wins if it is not blank. The settings' model counts only when the settings name
// the same provider, so "configured" is ignored for deepseek and its default is used. Chosen
// models come back trimmed, and a provider without a default gives an empty string rather than an
// error.
TEST(ChooseModel, JobOverrideThenSettingsModelOfItsOwnProviderThenProviderDefault) {
  struct Case {
    std::string provider;
    std::optional<std::string> job_model;
    std::string settings_model;
    std::string expected;
  };
  // The settings name openai; deepseek is another provider with a default model of its own and
  // ollama one without any.
  const std::vector<Case> cases = {
      {"openai", " picked ", "configured", "picked"},
      {"openai", "   ", " configured ", "configured"},
      {"openai", std::nullopt, "configured", "configured"},
      {"openai", std::nullopt, "  ", "gpt-4o-mini"},
      {"deepseek", std::nullopt, "configured", "deepseek-chat"},
      {"deepseek", " picked ", "configured", "picked"},
      {"ollama", std::nullopt, "configured", ""},
  };
  for (const auto& c : cases) {
    Settings settings = default_settings();
    settings.provider_id = "openai";
    settings.model = c.settings_model;
    auto job = new_translation_job("text", TranslationMode::Selection);
    job.model = c.job_model;
    EXPECT_EQ(choose_model(settings, *core::find_builtin_provider(c.provider), job), c.expected)
        << c.provider << " / " << c.settings_model;
  }
}

// Whole vectors are compared, so changing the order of the remedies fails just as a missing one
// does.
TEST(RemedyActions, EachErrorKindOffersItsRemediesInOrder) {
  using A = ErrorAction;
  EXPECT_EQ(remedy_actions(CoreErrorKind::MissingApiKey), std::vector<A>{A::OpenModelSettings});
  EXPECT_EQ(remedy_actions(CoreErrorKind::NoModelConfigured), std::vector<A>{A::OpenModelSettings});
  EXPECT_EQ(remedy_actions(CoreErrorKind::Timeout), (std::vector<A>{A::Retry, A::SwitchModel}));
  EXPECT_EQ(remedy_actions(CoreErrorKind::NetworkUnreachable),
            (std::vector<A>{A::Retry, A::CheckNetwork, A::UseLocalModel}));
  EXPECT_EQ(remedy_actions(CoreErrorKind::RegionUnavailable),
            (std::vector<A>{A::OpenModelSettings, A::CheckNetwork}));
  EXPECT_EQ(remedy_actions(CoreErrorKind::ModelUnavailable),
            (std::vector<A>{A::SwitchModel, A::OpenModelSettings}));
  EXPECT_EQ(remedy_actions(CoreErrorKind::OutputTruncated), (std::vector<A>{A::SwitchModel, A::Retry}));
  EXPECT_EQ(remedy_actions(CoreErrorKind::UnexpectedResponse), std::vector<A>{A::Retry});
  for (auto kind : {CoreErrorKind::Cancelled, CoreErrorKind::TargetAppChanged, CoreErrorKind::WriteBackFailed}) {
    EXPECT_TRUE(remedy_actions(kind).empty());
  }
}

// A sense with a part of speech but a blank definition is still dropped. Spaces around the fence
// do not prevent it from being removed.
TEST(ParseWordCard, FencedCardLosesBlankSensesAndExamples) {
  auto card = parse_word_card(
      "  ```json\n{\"word\":\"apple\",\"senses\":[{\"partOfSpeech\":\"n.\",\"definition\":\"  \"}],"
      "\"examples\":[{\"source\":\" \",\"target\":\"\"},{\"source\":\"an apple\",\"target\":\"x\"}]}\n```  ");
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->word, "apple");
  EXPECT_TRUE(card->senses.empty());
  ASSERT_EQ(card->examples.size(), 1u);
  EXPECT_EQ(card->examples[0].source, "an apple");
}

TEST(ParseWordCard, TextAroundTheObjectIsDropped) {
  auto card = parse_word_card("Here it is: {\"word\":\"run\",\"senses\":[{\"definition\":\"跑\"}]} hope it helps");
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->word, "run");
  ASSERT_EQ(card->senses.size(), 1u);
  EXPECT_EQ(card->senses[0].definition, "跑");
}

TEST(ParseWordCard, UnreadableRepliesGiveNoCard) {
  // The replies fail in different ways: no object, a blank word, no word, an empty fence, and
  // "}{", whose closing brace comes before the opening one, so no object can be cut out between
  // them.
  for (std::string_view reply : {"not json at all", "{\"word\":\"   \"}", "{\"senses\":[]}", "```\n```", "}{"}) {
    EXPECT_FALSE(parse_word_card(reply).has_value()) << reply;
  }
}

}  // namespace
}  // namespace kivo::desktop
