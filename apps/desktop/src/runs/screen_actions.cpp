// The screen-region actions: translate the text of a region the user drags out, or put that
// text on the clipboard.

#include <optional>
#include <string>
#include <utility>

#include "kivo/core/text.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/platform/screen.hpp"

namespace kivo::desktop {
namespace {

inline constexpr std::string_view kNothingRecognised = "没有识别到文字，换一块区域再试";

// Capture and recognition: the recognised text, or none when the action ends here (cancelled,
// or a failure already reported in the panel).
std::optional<std::string> recognise_region(const AppHandle& app) {
  auto captured = platform::capture_screenshot(
      app.desktop().region_tool,
      [&app](std::string_view message, std::optional<std::string_view> permission) {
        report_panel_error(app, message, permission);
      });
  if (!captured) {
    report_panel_error(app, captured.error());
    return std::nullopt;
  }
  if (!*captured) return std::nullopt;  // cancelled: nothing to say
  auto recognised = platform::recognize_text(app.desktop().recognizer, **captured);
  if (!recognised) {
    report_panel_error(app, "文字识别失败：" + platform::platform_error_display(recognised.error()));
    return std::nullopt;
  }
  if (core::trim(recognised->text).empty()) {
    report_panel_error(app, kNothingRecognised);
    return std::nullopt;
  }
  return std::move(recognised->text);
}

}  // namespace

void ocr_translate_thread(const AppHandle& app) {
  std::optional<std::string> text = recognise_region(app);
  if (!text) return;
  show_panel_for_self(app);
  start_translation(app, new_translation_job(*text, TranslationMode::Ocr));
}

void silent_ocr_thread(const AppHandle& app) {
  std::optional<std::string> text = recognise_region(app);
  if (!text) return;
  auto copied = platform::copy_to_clipboard(app.desktop().pasteboard, *text);
  if (!copied) report_panel_error(app, "复制失败：" + platform::platform_error_display(copied.error()));
}

}  // namespace kivo::desktop
