// Translation jobs: the mode's string form and the plain job of a text.

#include "kivo/desktop/runs/job.hpp"

namespace kivo::desktop {

std::string_view translation_mode_name(TranslationMode mode) {
  switch (mode) {
    case TranslationMode::Selection: return "selection";
    case TranslationMode::SilentReplace: return "silentReplace";
    case TranslationMode::Compose: return "compose";
    case TranslationMode::Ocr: return "ocr";
  }
  return "selection";
}

TranslationJob new_translation_job(std::string_view text, TranslationMode mode) {
  TranslationJob job;
  job.text = std::string(text);
  job.mode = mode;
  return job;
}

}  // namespace kivo::desktop
