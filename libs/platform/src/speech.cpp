// Speaking and stopping: at most one speech tool runs, the later call stops the earlier one.

#include "kivo/platform/speech.hpp"

namespace kivo::platform {

SpeechState::~SpeechState() {
  // A holder that failed may have left the child half handled: leave it alone.
  if (child.poisoned()) return;
  auto guard = child.lock_ignoring_poison();
  if (*guard) kill_say_process(std::move(*guard));
}

void kill_say_process(std::unique_ptr<ChildProcess> child) {
  if (child) child->kill_and_reap();
}

Result<void, PlatformError> speak_with_say(SpeechState& speech, ProcessLauncher& launcher,
                                           std::string_view text,
                                           std::optional<std::string_view> language,
                                           VoiceList& voices) {
  auto cleaned = clean_speech_text(text);
  if (cleaned.empty()) return {};

  auto guard = speech.child.lock();
  if (*guard) kill_say_process(std::move(*guard));

  std::optional<std::string> voice;
  if (language) voice = choose_voice(voices.load_once(launcher), *language);

  // The text goes through standard input: no length limit, and a text that
  // begins with "-" is never read as an option.
  std::vector<std::string> argv{std::string(kSpeechTool)};
  if (voice) {
    argv.emplace_back("-v");
    argv.push_back(*voice);
  }
  argv.emplace_back("--stdin");
  auto started = launcher.spawn(argv, std::move(cleaned));
  if (!started) return unexpected(PlatformError::other("无法启动朗读：" + started.error()));
  *guard = std::move(*started);
  return {};
}

void stop_speech(SpeechState& speech) {
  auto guard = speech.child.lock();
  if (*guard) kill_say_process(std::move(*guard));
}

}  // namespace kivo::platform
