#pragma once
// Reading text aloud through the speech tool (espeak-ng), one speech at a time:
// the text cleaned of Markdown marks, a voice chosen for its language, the
// tool started without waiting, and the running speech stopped on demand.
//
//   SpeechState speech;   // held by the application state
//   speak_with_say(speech, launcher, "# Title", "en");   // speaks "Title"
//   stop_speech(speech);
//
// Any thread may call; the speech lock serialises them. Never call on the main
// thread: the first speech with a language waits for the voice listing.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/platform/error.hpp"
#include "kivo/platform/processes.hpp"
#include "kivo/poisonable_mutex.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

inline constexpr std::string_view kSpeechTool = "espeak-ng";
inline constexpr std::string_view kSpeechLockPoisoned = "朗读锁不应中毒";

// Another language a voice speaks, with the tool's priority for it (lower is preferred).
struct VoiceLanguage {
  std::string code;
  int priority = 0;
  bool operator==(const VoiceLanguage&) const = default;
};

// One voice of the speech tool.
struct Voice {
  std::string name;    // what "-v" takes: the tool's language code, such as "en-us"
  std::string locale;  // that code shaped like en_US ("cmn" stays "cmn")
  int priority = 0;    // the tool's priority of the voice for its own language
  std::vector<VoiceLanguage> other_languages;
  bool operator==(const Voice&) const = default;
};

// The one running speech. Dropping it stops a speech still running, unless the
// lock was poisoned.
struct SpeechState {
  SpeechState() = default;
  SpeechState(const SpeechState&) = delete;
  SpeechState& operator=(const SpeechState&) = delete;
  ~SpeechState();

  PoisonableMutex<std::unique_ptr<ChildProcess>> child{std::string(kSpeechLockPoisoned)};
};

// The tool's voices, listed by the first caller that needs them and never again
// (an empty or failed listing included); concurrent first callers wait for it.
class VoiceList {
 public:
  const std::vector<Voice>& load_once(ProcessLauncher& launcher);

 private:
  std::once_flag once_;
  std::vector<Voice> voices_;
};

// The process-wide voice list.
VoiceList& process_voice_list();
const std::vector<Voice>& load_voices_once(ProcessLauncher& launcher);

// Runs "espeak-ng --voices" and reads its listing; empty when it cannot run.
std::vector<Voice> list_voices(ProcessLauncher& launcher);
// The voices of a listing in its order (lossy UTF-8). A line gives a voice when
// it has priority, language, age/gender, name and file columns; MBROLA voices
// (file under mb/) are left out, since espeak-ng refuses to speak without their
// database.
std::vector<Voice> parse_voice_listing(std::string_view listing);

// The 30 novelty voice names never chosen while another voice of the language exists.
const std::vector<std::string_view>& avoided_voices();
// The name of the first candidate not on the avoided list.
std::optional<std::string> first_preferred_voice(const std::vector<const Voice*>& candidates);
// Whether the locale's part before its first "_" equals base (ASCII case folded).
bool locale_language_matches(std::string_view base, std::string_view locale);
// Whether code and locale are equal ignoring the case of ASCII letters.
bool locale_equals_ignore_case(std::string_view code, std::string_view locale);
// The voice for a language code such as "zh", "zh-CN" or "pt_BR": the exact
// locale first, then the same language, novelty voices only as a last resort.
// Among voices of the same language, those the tool ranks first for it lead.
std::optional<std::string> choose_voice(const std::vector<Voice>& voices, std::string_view language);

// The text as it is spoken: Markdown fences, marks and blank lines dropped,
// everything on one line with single spaces. Empty when nothing is left to say.
std::string clean_speech_text(std::string_view text);

// Cleans the text; when something is left, stops the running speech, chooses a
// voice for the language (when given) and starts the tool with the text on its
// standard input, without waiting. Other("无法启动朗读：{}") when the tool
// cannot start; the earlier speech is stopped all the same. A poisoned speech
// lock ends the program ("朗读锁不应中毒").
Result<void, PlatformError> speak_with_say(SpeechState& speech, ProcessLauncher& launcher,
                                           std::string_view text,
                                           std::optional<std::string_view> language,
                                           VoiceList& voices = process_voice_list());

// Stops the running speech, if any.
void stop_speech(SpeechState& speech);

// Kills the child unless it has ended and been collected, then reaps it; never fails.
void kill_say_process(std::unique_ptr<ChildProcess> child);

}  // namespace kivo::platform
