/*
 * Checks how text is turned into speech by an outside tool, from the tool's voice listing to the
 * child process that speaks. Listing text is parsed into voices, one is chosen for a language, and
 * the text is cleaned and handed to the child on its standard input. A simulated launcher records
 * the runs and children, so no real tool is needed. The speech state holds the running child
 * behind a lock, and the voice list keeps the first listing for later calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kivo/platform/speech.hpp"
#include "kivo/platform/testing/sim_media.hpp"

namespace kivo::platform {
namespace {

using testing::SimProcessLauncher;
using Argv = std::vector<std::string>;

// Shaped like "espeak-ng --voices", with an MBROLA voice and a line too short to read.
constexpr const char* kListing =
    "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
    " 5  af              --/M      Afrikaans          gmw/af               \n"
    " 5  cmn             --/M      Chinese_(Mandarin,_latin_as_English) sit/cmn              (zh-cmn 5)(zh 5)\n"
    " 5  de              --/M      German             mb/mb-de1            (de 9)\n"
    " 5  en-029          --/M      English_(Caribbean) gmw/en-029           (en 10)\n"
    " 5  en-gb           --/M      English_(Great_Britain) gmw/en               (en 2)\n"
    " 5  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
    " 5  broken\n"
    " 5  pt              --/M      Portuguese_(Portugal) roa/pt               (pt-pt 5)\n"
    " 5  pt-br           --/M      Portuguese_(Brazil) roa/pt-BR            (pt 6)\n"
    " 5  yue             --/M      Chinese_(Cantonese) sit/yue              (zh-yue 5)(zh 8)\n";

// Three regional voices of one language and nothing that ranks them.
constexpr const char* kRegionalListing =
    " 5  zh-tw  --/F  Taiwan     x/zh-tw\n"
    " 5  zh-cn  --/F  Mainland   x/zh-cn\n"
    " 5  zh-hk  --/F  HongKong   x/zh-hk\n"
    " 5  zh-cn  --/M  Mainland2  x/zh-cn2\n";

// The listing has ten rows under its header; the "de" row (file under mb/) and the "broken" row
// drop out, which leaves eight voices in the tool's order.
TEST(VoiceListingTest, ReadsTheToolsColumnsAndLeavesOutMbrola) {
  SimProcessLauncher launcher;
  launcher.captured_output.standard_output = kListing;
  auto voices = list_voices(launcher);
  ASSERT_EQ(launcher.captured_runs, (std::vector<Argv>{{"espeak-ng", "--voices"}}));

  std::vector<std::string> names;
  for (const auto& voice : voices) names.push_back(voice.name);
  EXPECT_EQ(names, (std::vector<std::string>{"af", "cmn", "en-029", "en-gb", "en-us", "pt", "pt-br", "yue"}));
  // The name comes from the Language column, not from VoiceName. The 5 is the row's first column,
  // and "(zh-cmn 5)(zh 5)" becomes two pairs of language and rank.
  EXPECT_EQ(voices[1], (Voice{"cmn", "cmn", 5, {{"zh-cmn", 5}, {"zh", 5}}}));
  EXPECT_EQ(voices[4].locale, "en_US");
  EXPECT_EQ(voices[2].locale, "en");  // a numeric region is no region of the locale's shape

  // The listing text is still set, so the empty result comes from the failed run alone.
  launcher.fail_capture = "No such file or directory";
  EXPECT_TRUE(list_voices(launcher).empty());
}

TEST(VoiceChoiceTest, ExactLocaleThenSameLanguage) {
  auto voices = parse_voice_listing(kListing);
  auto regional = parse_voice_listing(kRegionalListing);
  struct Case {
    // Points at one of the two lists above, which must outlive the table.
    const std::vector<Voice>* voices;
    const char* language;
    std::optional<std::string> want;
  };
  // A lower rank wins, and a voice's rank for another language counts as its own. For "zh", cmn
  // has 5 and yue 8, so cmn is taken; for "en", en-gb has 2, en-us 3 and en-029 10, though en-029
  // is listed first; for "pt", pt has 5 and pt-br 6. In the regional list every rank is 5, so list
  // order decides.
  const Case cases[] = {
      {&regional, "zh-CN", "zh-cn"},    // only the exact locale competes first
      {&regional, " zh_cn ", "zh-cn"},  // trimmed, "_" as good as "-", case folded
      {&regional, "zh", "zh-tw"},       // the whole language competes, in list order
      {&regional, "zh-SG", "zh-tw"},    // no exact voice: the same language
      {&voices, "zh", "cmn"},           // other languages count, the tool's ranking first
      {&voices, "zh-CN", "cmn"},
      {&voices, "en", "en-gb"},
      {&voices, "en-US", "en-us"},
      {&voices, "pt", "pt"},
      {&voices, "pt_BR", "pt-br"},
      {&voices, "de", std::nullopt},    // only an MBROLA voice
      {&voices, "fr", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(choose_voice(*c.voices, c.language), c.want);
  }
}

TEST(VoiceChoiceTest, NoveltyVoicesOnlyWhenNothingElseSpeaksTheLanguage) {
  // Equal ranks and no other languages leave name, locale and list order to decide.
  auto voice = [](const char* name, const char* locale) { return Voice{name, locale, 0, {}}; };
  std::vector<Voice> voices{voice("Albert", "en_US"), voice("Fred", "en_GB"), voice("Samantha", "en_GB"),
                            voice("Zarvox", "fr_FR"), voice("Bad News", "fr_CA")};
  EXPECT_EQ(choose_voice(voices, "en-US"), "Samantha");  // same language beats an avoided exact voice
  EXPECT_EQ(choose_voice(voices, "fr-CA"), "Bad News");  // all avoided: exact first
  EXPECT_EQ(choose_voice(voices, "fr"), "Zarvox");       // all avoided: same language in order
  // Pins the size of the list: adding or removing an avoided name means changing this number.
  EXPECT_EQ(avoided_voices().size(), 30u);
  EXPECT_EQ(first_preferred_voice({&voices[0], &voices[1]}), std::nullopt);  // "albert" is avoided too

  // Case is ignored, but the language part must match whole: "e" begins "en" and still fails.
  EXPECT_TRUE(locale_language_matches("EN", "en_US"));
  EXPECT_TRUE(locale_language_matches("cmn", "cmn"));
  EXPECT_FALSE(locale_language_matches("e", "en_US"));
  EXPECT_TRUE(locale_equals_ignore_case("en_us", "en_US"));
  EXPECT_FALSE(locale_equals_ignore_case("en_USA", "en_US"));
}

TEST(SpeechTextTest, CleansMarkdownToOneSpokenLine) {
  struct Case {
    const char* text;
    const char* spoken;
  };
  // Lines are trimmed, empty ones dropped and the rest joined by one space. An underscore parts
  // words, a fence line goes with its "cpp", and the ideographic space U+3000 counts as white
  // space. Where only marks remain the result is empty, which speaking relies on to start nothing.
  const Case cases[] = {
      {"# Title", "Title"},
      {"snake_case", "snake case"},
      {"a **bold** word", "a bold word"},
      {"first line\n\n  second line  \nthird", "first line second line third"},
      {"```cpp\nint x = 1;\n```", "int x = 1;"},
      {"---\n```\n\n  * \n", ""},
      {"\u3000全角\u3000空白\u3000\r\n第二行", "全角 空白 第二行"},
      {"`code`  and\ttabs", "code and tabs"},
      {"Ⅻ", "Ⅻ"},  // a numeral letter is alphanumeric
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_speech_text(c.text), c.spoken);
  }
}

class SpeakTest : public ::testing::Test {
 protected:
  Result<void, PlatformError> speak(std::string_view text, std::optional<std::string_view> language) {
    return speak_with_say(speech_, launcher_, text, language, voices_);
  }
  // Members are destroyed in reverse order, so speech_, which stops its child when dropped, goes
  // while launcher_ still exists.
  SimProcessLauncher launcher_;
  VoiceList voices_;
  SpeechState speech_;
};

TEST_F(SpeakTest, StartsTheToolWithTheVoiceAndTheTextOnItsInput) {
  // Must be set before the first speech with a language, since voices_ keeps what that call finds.
  launcher_.captured_output.standard_output = kListing;
  ASSERT_TRUE(speak("# Hello **there**", "en").ok());
  ASSERT_EQ(launcher_.children.size(), 1u);
  EXPECT_EQ(launcher_.children[0]->argv, (Argv{"espeak-ng", "-v", "en-gb", "--stdin"}));
  EXPECT_EQ(launcher_.children[0]->standard_input, "Hello there");

  // Without a language (or without a voice for it) there is no "-v"; a text
  // that looks like an option stays on standard input.
  ASSERT_TRUE(speak("--help me", std::nullopt).ok());
  ASSERT_TRUE(speak("bonjour", "fr").ok());
  EXPECT_EQ(launcher_.children[1]->argv, (Argv{"espeak-ng", "--stdin"}));
  EXPECT_EQ(launcher_.children[1]->standard_input, "--help me");
  EXPECT_EQ(launcher_.children[2]->argv, (Argv{"espeak-ng", "--stdin"}));
  EXPECT_EQ(launcher_.captured_runs.size(), 1u);  // the listing ran once
}

TEST_F(SpeakTest, ANewSpeechStopsTheRunningOneFirst) {
  ASSERT_TRUE(speak("one", std::nullopt).ok());
  ASSERT_TRUE(speak("two", std::nullopt).ok());
  ASSERT_EQ(launcher_.children.size(), 2u);
  EXPECT_TRUE(launcher_.children[0]->killed);
  EXPECT_TRUE(launcher_.children[0]->reaped);
  // Shows the order: the first child had ended before the second started, not merely some time
  // later.
  EXPECT_EQ(launcher_.children[1]->others_running_at_start, 0u);

  // Nothing to say: nothing starts, and the running speech goes on.
  ASSERT_TRUE(speak("---\n```\n", "en").ok());
  EXPECT_EQ(launcher_.children.size(), 2u);
  EXPECT_TRUE(launcher_.children[1]->running);
  // The last call named a language, yet no listing ran: empty text returns before a voice is
  // looked up.
  EXPECT_TRUE(launcher_.captured_runs.empty());

  stop_speech(speech_);
  EXPECT_TRUE(launcher_.children[1]->reaped);
  stop_speech(speech_);  // nothing running: nothing to do
}

TEST_F(SpeakTest, AMissingToolFailsAfterStoppingTheEarlierSpeech) {
  ASSERT_TRUE(speak("one", std::nullopt).ok());
  launcher_.fail_spawn = "No such file or directory";
  auto failed = speak("two", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(platform_error_display(failed.error()), "无法启动朗读：No such file or directory");
  EXPECT_TRUE(launcher_.children[0]->reaped);
  // The slot is cleared as well, so a later stop does not act on the child already reaped.
  EXPECT_EQ(*speech_.child.lock(), nullptr);
}

TEST_F(SpeakTest, AFailedListingIsNeverRetried) {
  launcher_.fail_capture = "No such file or directory";
  ASSERT_TRUE(speak("one", "en").ok());
  launcher_.fail_capture.reset();
  // A listing would succeed from here on, so a retry would show as a second captured run and as
  // "-v en-gb" on the second child.
  launcher_.captured_output.standard_output = kListing;
  ASSERT_TRUE(speak("two", "en").ok());
  EXPECT_EQ(launcher_.captured_runs.size(), 1u);
  EXPECT_EQ(launcher_.children[1]->argv, (Argv{"espeak-ng", "--stdin"}));
}

TEST(SpeechStateTest, DroppingStopsTheSpeechUnlessTheLockIsPoisoned) {
  // Declared outside both blocks, so the children can be examined after their SpeechState is gone.
  SimProcessLauncher launcher;
  VoiceList voices;
  {
    SpeechState speech;
    ASSERT_TRUE(speak_with_say(speech, launcher, "one", std::nullopt, voices).ok());
  }
  EXPECT_TRUE(launcher.children[0]->reaped);

  {
    SpeechState speech;
    ASSERT_TRUE(speak_with_say(speech, launcher, "two", std::nullopt, voices).ok());
    try {
      // The guard is released while the exception unwinds, and that poisons the lock.
      auto guard = speech.child.lock();
      throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a separate process, so its exit with 101 ends neither this test nor
    // the speech held here.
    EXPECT_EXIT(stop_speech(speech), ::testing::ExitedWithCode(101), "kivo: 朗读锁不应中毒");
  }
  // Unlike stop_speech, the destructor does not exit on a poisoned lock; it leaves the child
  // running, or this line would not be reached.
  EXPECT_FALSE(launcher.children[1]->reaped);
}

}  // namespace
}  // namespace kivo::platform
