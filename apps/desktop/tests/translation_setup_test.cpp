// The set-up of a translation run: provider and key, languages with the per-application target,
// the candidates, and the errors that end a run before anything is sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/desktop/runs/translator_rules.hpp"
#include "translation_test_support.hpp"

namespace kivo::desktop {
namespace {

using namespace run_testing;
using core::ModelRef;

// The run of a job after its set-up, without sending anything.
struct SetUp {
  // Created by new_translation_run and then filled in place by set_up_run. The tests read
  // languages, candidates and call options from here.
  TranslationRun run;
  Result<void, core::CoreError> result;
};
// Takes a job as far as set_up_run and stops there, using the fixture's limits. Unlike
// RunFixture::run it registers no request: the cancel flag is a new one set to false, and 7 is
// just a fixed request id.
SetUp set_up(RunFixture& f, TranslationJob job) {
  TranslationTask task{f.app.handle, std::move(job), std::nullopt, std::make_shared<std::atomic<bool>>(false), 7};
  // The empty second member is a placeholder until the next line assigns the real result. The run
  // must already be in out, because set_up_run works on it directly.
  SetUp out{new_translation_run(task), {}};
  out.result = set_up_run(f.app.handle, out.run, RunFixture::limits());
  return out;
}

// Uses f.run and not set_up, because the error event is what counts here. Provider ids must match
// exactly, so "openai " with its trailing blank is unknown, while a key of only blanks and line
// breaks counts as missing. An unreadable keyring is kept apart from a missing key: it offers
// retry and passes on the store's own text.
TEST(TranslationSetUp, FailuresBeforeAnythingIsSentEndWithOneErrorAndNoStart) {
  struct Case {
    std::string name;
    // Gets the fixture and the job, since most of these faults lie in the settings or the secret
    // store and one in the job. It has to be called before f.run, which takes its own copy of the
    // job.
    std::function<void(RunFixture&, TranslationJob&)> arrange;
    std::string message;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"unknown provider in the settings",
       [](RunFixture& f, TranslationJob&) { f.app.state->settings.settings.lock()->provider_id = "nope"; },
       "没有可用的模型配置", {"open_model_settings"}},
      {"unknown provider named by the job",
       [](RunFixture&, TranslationJob& job) { job.provider_id = "openai "; },
       "没有可用的模型配置", {"open_model_settings"}},
      {"keyring that cannot be read",
       [](RunFixture& f, TranslationJob&) { f.app.secrets.fail_get = "collection is locked"; },
       "响应格式不符合预期：读取 keyring 失败：凭据存储不可用：collection is locked", {"retry"}},
      {"blank key", [](RunFixture& f, TranslationJob&) { f.set_key("openai", " \n"); },
       "尚未配置 API Key", {"open_model_settings"}},
  };
  for (const auto& c : cases) {
    RunFixture f;
    auto job = new_translation_job("Hello there, how are you today?", TranslationMode::Selection);
    c.arrange(f, job);
    const auto id = f.run(job);
    EXPECT_THAT(f.names(), ::testing::ElementsAre("translate://error")) << c.name;
    auto error = f.last("translate://error");
    EXPECT_EQ(error["requestId"], id);
    EXPECT_EQ(error["message"], c.message) << c.name;
    EXPECT_EQ(error["actions"], json(c.actions)) << c.name;
    EXPECT_EQ(error["source"], "Hello there, how are you today?");
    EXPECT_EQ(f.server.request_count(), 0u) << c.name;
  }
}

// The empty key makes the run fail in its set-up. The error must still go to the window of the
// job's mode and repeat its back flag. names() drops the label, so the events are read from the
// shell directly.
TEST(TranslationSetUp, AFailedComposeJobReportsToTheComposeWindow) {
  RunFixture f;
  f.set_key("openai", "");
  auto job = new_translation_job("Hello there, how are you today?", TranslationMode::Compose);
  job.back = true;
  f.run(job);
  auto events = f.app.shell->events_emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "compose");
  EXPECT_EQ(events[0].json()["back"], true);
}

// The three jobs build on each other: the first reads ja from the map, the second stores de, and
// the third must leave de in place. Changing their order breaks the later expectations. The blanks
// around perApp show that the mode is trimmed.
TEST(TranslationSetUp, PerApplicationTargetIsUsedAndAnExplicitOneRemembered) {
  RunFixture f([](Settings& s) {
    s.target_lang_mode = " perApp ";
    s.app_target_langs = {{"Editor", "ja"}};
  });
  // The title is what links the simulated application to its entry in app_target_langs, so it must
  // equal the key there.
  platform::testing::SimApp editor;
  editor.title = platform::AttributeValue(std::string("Editor"));
  f.app.desktop.add_app(editor);

  auto plain = set_up(f, new_translation_job("Good morning, everyone here.", TranslationMode::Selection));
  ASSERT_TRUE(plain.result);
  EXPECT_EQ(plain.run.target_lang, "ja");
  EXPECT_EQ(plain.run.target_name, "日本語");

  auto job = new_translation_job("Good morning, everyone here.", TranslationMode::Selection);
  job.target_lang = "de";
  auto told = set_up(f, job);
  EXPECT_EQ(told.run.target_lang, "de");
  EXPECT_EQ(told.run.settings.app_target_langs.at("Editor"), "ja");  // the run's own copy
  EXPECT_EQ(f.app.state->settings.settings.lock()->app_target_langs.at("Editor"), "de");
  EXPECT_THAT(test_files::read_file(f.dir / "settings.json"), ::testing::HasSubstr("\"Editor\": \"de\""));

  // A settings file that cannot be written keeps the old map in force.
  f.app.state->settings.write_fault = [](WriteStep step) { return step == WriteStep::Rename ? EACCES : 0; };
  // The fault strikes at the rename only. Failing to remember the target must not stop the
  // translation: the set-up succeeds with fr, and the shared map keeps the de of the second job.
  job.target_lang = "fr";
  auto refused = set_up(f, job);
  EXPECT_TRUE(refused.result);
  EXPECT_EQ(refused.run.target_lang, "fr");
  EXPECT_EQ(f.app.state->settings.settings.lock()->app_target_langs.at("Editor"), "de");
}

// Digits give no hint of a language, so the source falls back to the native zh, with its blanks
// trimmed. That equals the target zh, and the secondary target en takes over. When the job names
// fr as the source, the two differ and the target stays zh.
TEST(TranslationSetUp, LanguagesFallBackToTheNativeLanguageAndTheSecondaryTarget) {
  RunFixture f([](Settings& s) {
    s.native_lang = " zh ";
    s.target_lang = "zh";
    s.secondary_target_lang = "en";
  });
  auto numbers = set_up(f, new_translation_job("1234 5678 9012", TranslationMode::Selection));
  EXPECT_EQ(numbers.run.source_lang, "zh");
  EXPECT_EQ(numbers.run.target_lang, "en");
  EXPECT_EQ(numbers.run.target_name, "English");

  auto job = new_translation_job("1234 5678 9012", TranslationMode::Selection);
  job.source_lang = " fr ";
  auto told = set_up(f, job);
  EXPECT_EQ(told.run.source_lang, "fr");
  EXPECT_EQ(told.run.source_name, "Français");
  EXPECT_EQ(told.run.target_lang, "zh");
}

// Without a choice by the job the order is scene, settings' pair, fallbacks. A provider or model
// named by the job goes to the front in place of the settings' pair, which then appears only where
// the fallbacks list it. A repeated pair keeps its first position: scene, main, fallback, main
// becomes scene, main, fallback.
TEST(TranslationSetUp, CandidatesInOrderWithoutRepeats) {
  const ModelRef scene{"deepseek", "deepseek-chat"};
  const ModelRef main{"openai", "gpt-4o-mini"};
  const ModelRef fallback{"anthropic", "claude-3-5-haiku-latest"};
  struct Case {
    std::string name;
    std::optional<ModelRef> scene;
    TranslationMode mode;
    std::optional<std::string> job_provider;
    std::optional<std::string> job_model;
    std::vector<ModelRef> expected;
  };
  const std::vector<Case> cases = {
      {"scene first", scene, TranslationMode::Selection, {}, {}, {scene, main, fallback}},
      {"scene equal to the main pair", main, TranslationMode::Selection, {}, {}, {main, fallback}},
      {"another mode's scene is not used", scene, TranslationMode::Ocr, {}, {}, {main, fallback}},
      {"the job's model comes before the scene", scene, TranslationMode::Selection, {}, " gpt-4o ",
       {{"openai", "gpt-4o"}, scene, fallback, main}},
      // The settings' model belongs to the settings' provider: another provider named by the
      // job without a model gets its own default model.
      {"the job's provider with its default model", scene, TranslationMode::Selection, "gemini", {},
       {{"gemini", "gemini-2.0-flash"}, scene, fallback, main}},
  };
  for (const auto& c : cases) {
    RunFixture f([&](Settings& s) {
      s.scene_models.selection = c.scene;
      // An Ocr job finds its own scene empty, so a scene in its list could only have leaked in
      // from the selection.
      s.scene_models.ocr = c.mode == TranslationMode::Ocr ? std::nullopt : c.scene;
      s.fallback_models = {fallback, main};
    });
    // The set-up needs a key for the provider the job runs on. deepseek and anthropic have none
    // and still stay in the list, so the set-up does not drop scene or fallback candidates for a
    // missing key.
    f.set_key("gemini", "g-key");
    auto job = new_translation_job("Hello there, how are you today?", c.mode);
    job.provider_id = c.job_provider;
    // One case passes the model as " gpt-4o " and expects gpt-4o, so blanks around it are trimmed.
    job.model = c.job_model;
    auto r = set_up(f, job);
    ASSERT_TRUE(r.result) << c.name;
    EXPECT_EQ(r.run.candidates, c.expected) << c.name;
    EXPECT_EQ(r.run.route.label, "panel");
    EXPECT_EQ(r.run.call_options.timeout, std::chrono::seconds(8));
  }
}

// The same word is set up in both modes, so the mode alone makes the difference: apple gets a word
// card as a selection, but no card and no JSON output when it silently replaces text.
TEST(TranslationSetUp, SilentReplacementNeverAsksForAWordCard) {
  RunFixture f;
  EXPECT_TRUE(set_up(f, new_translation_job("apple", TranslationMode::Selection)).run.word_mode);
  auto replace = set_up(f, new_translation_job("apple", TranslationMode::SilentReplace));
  EXPECT_FALSE(replace.run.word_mode);
  EXPECT_FALSE(replace.run.request.json_output);
}

}  // namespace
}  // namespace kivo::desktop
