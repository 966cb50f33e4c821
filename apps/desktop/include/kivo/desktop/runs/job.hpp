#pragma once
// What one translation is: the job (text, overrides, origin, mode) and the task handed to the
// translation run (the job with its request's cancel flag and id).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/platform/replace.hpp"

namespace kivo::desktop {

using platform::TextOrigin;

// The kind of a translation. Its string form is the `mode` of "translate://start", the history
// row's scene and the key under `sceneModels`.
enum class TranslationMode : std::uint8_t {
  Selection = 0,
  SilentReplace = 1,
  Compose = 2,
  Ocr = 3,
};

std::string_view translation_mode_name(TranslationMode mode);

struct TranslationJob {
  std::string text;
  std::optional<std::string> target_lang;  // overrides the settings
  std::optional<std::string> provider_id;
  std::optional<std::string> model;
  std::optional<std::string> style_id;
  std::optional<std::string> source_lang;  // overrides detection
  bool back = false;                       // the compose window's back-translation
  TextOrigin origin = TextOrigin::Elsewhere;
  TranslationMode mode = TranslationMode::Selection;

  friend bool operator==(const TranslationJob&, const TranslationJob&) = default;
};

// A job of the text in that mode: no overrides, not a back-translation, origin Elsewhere.
TranslationJob new_translation_job(std::string_view text, TranslationMode mode);

// The input of the translation run.
struct TranslationTask {
  AppHandle app;
  TranslationJob job;
  // The decimal pid of the application the text was read from; only for silent replacement,
  // whose write-back refuses any other application.
  std::optional<std::string> source_app_pid;
  CancelFlag cancel;
  std::uint64_t request_id = 0;
};

}  // namespace kivo::desktop
