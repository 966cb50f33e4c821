#pragma once
// The user's actions between a trigger (hotkey, double tap, menu item) and the network work:
// translate or replace the selection, translate or copy the text of a screen region, read the
// selection aloud, compare models on it. Each entry starts a short-lived thread for the
// blocking desktop work and returns at once; the thread hands the network part to the task
// pool (`RunEntries`) and never waits for it. Every thread body catches at its top.
//
// Also the starts of a translation that the page commands use.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/runs/job.hpp"
#include "kivo/desktop/runs/panel.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// What the translate/replace thread receives.
struct SelectionTrigger {
  AppHandle app;
  TriggerInstant triggered_at;  // taken in the trigger callback
  bool replace = false;         // silent replacement in place
};

// Entries (any thread; they return at once). A thread that cannot be started is FatalError.
void on_translate_selection_action(const AppHandle& app);
void on_silent_replace_action(const AppHandle& app);
void spawn_translate_selection(const AppHandle& app, bool replace);
void spawn_screenshot_translate(const AppHandle& app);
void spawn_silent_ocr(const AppHandle& app);
void spawn_speak_selection(const AppHandle& app);
void spawn_compare_selection(const AppHandle& app);

// Thread bodies; tests call them directly. They end without waiting for the network work.
void translate_selection_thread(const SelectionTrigger& trigger);
void ocr_translate_thread(const AppHandle& app);
void silent_ocr_thread(const AppHandle& app);
void speak_selection_thread(const AppHandle& app);
void compare_selection_thread(const AppHandle& app);

// What translate_selection_thread hands to the pool: the job of the grabbed text under the
// request it registered (no second registration).
struct SelectionGrab {
  std::string text;
  TextOrigin origin = TextOrigin::Elsewhere;
  std::optional<std::string> source_app_pid;  // replace only
};
void selection_translation_task(const AppHandle& app, SelectionGrab grab, CancelFlag cancel,
                                std::uint64_t request_id, bool replace);

// Registers a request for the job's window ("compose" for Compose, else "panel"), cancelling
// that window's previous one, and hands the translation to the pool; returns at once.
void start_translation(const AppHandle& app, TranslationJob job,
                       std::optional<std::string> source_app_pid = std::nullopt);

// The retranslate command: a blank text gives "没有可翻译的内容"; the mode (trimmed, absent or
// blank meaning "selection") must be "selection" or "ocr".
Result<void, std::string> start_retranslation(const AppHandle& app, std::string_view text,
                                              std::optional<std::string> provider_id,
                                              std::optional<std::string> model,
                                              std::optional<std::string> style_id,
                                              std::optional<std::string> mode);

// The compose window's translation: overrides that are blank after trimming are not used; the
// ones used are kept as passed.
Result<void, std::string> start_compose_translation(
    const AppHandle& app, std::string_view text, std::optional<std::string> source_lang,
    std::optional<std::string> target_lang, std::optional<std::string> provider_id,
    std::optional<std::string> model, std::optional<std::string> style_id);

inline constexpr std::string_view kNothingToTranslate = "没有可翻译的内容";

// "「{}」在取词黑名单里，没有读取选中的内容。可在设置里调整。"
std::string blacklisted_message(std::string_view app_name);

// The focused application's name when the selection blacklist holds it. An empty blacklist
// asks nothing of the desktop; an unreadable name is not blacklisted.
std::optional<std::string> blacklisted_focused_app(const AppHandle& app);

}  // namespace kivo::desktop
