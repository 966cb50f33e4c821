// The speak action: read the selection aloud.

#include <string>

#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/speech.hpp"

namespace kivo::desktop {

// Reads the current selection aloud in the language detected from its trimmed text. The blacklist
// check comes first, so nothing is captured from a blacklisted application; a refusal or a failed
// step ends the action with a report in the panel.
void speak_selection_thread(const AppHandle& app) {
  if (auto name = blacklisted_focused_app(app)) {
    report_panel_error(app, blacklisted_message(*name));
    return;
  }
  auto selection = platform::capture_selection(app.desktop().desktop());
  if (!selection) {
    report_platform_error(app, selection.error());
    return;
  }
  std::string_view text = core::trim(*selection);
  // A selection of nothing but whitespace ends here silently, without an error.
  if (text.empty()) return;
  auto spoken = platform::speak_with_say(app.state().speech, app.desktop().processes, text,
                                         core::detect_language(text));
  if (!spoken) report_platform_error(app, spoken.error());
}

}  // namespace kivo::desktop
