// Binding the seven hotkeys of the settings, the gate of their actions and binding them again.
#include "kivo/desktop/hotkeys/hotkeys.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/hotkeys/double_tap.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/windows/openers.hpp"

namespace kivo::desktop {
namespace {

Shortcut fallback(std::uint8_t modifiers, const char* key, const char* label) {
  return Shortcut{modifiers, key, label};
}

// Words between runs of Unicode white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : core::to_utf32(text)) {
    if (!core::is_white_space(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(core::to_utf8(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(core::to_utf8(word));
  return words;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Pairs each setting's key and text with the shortcut used when the text cannot be parsed, and
// with the action. The key is also the name recorded when binding fails. Fallback keys are
// physical positions: AC03 is the one labelled D.
std::vector<HotkeySpec> hotkey_table(const Settings& s) {
  constexpr auto alt = kShortcutAlt, shift = kShortcutShift, super = kShortcutSuper;
  return {
      {"selectionHotkey", s.selection_hotkey, fallback(alt, "AC03", "Alt+D"), on_translate_selection_action},
      {"silentReplaceHotkey", s.silent_replace_hotkey, fallback(alt | shift, "AD05", "Alt+Shift+T"),
       on_silent_replace_action},
      {"composeHotkey", s.compose_hotkey, fallback(alt | super, "AC01", "Alt+Super+A"), toggle_compose_window},
      {"compareHotkey", s.compare_hotkey, fallback(alt, "AD10", "Alt+P"), spawn_compare_selection},
      {"ocrHotkey", s.ocr_hotkey, fallback(alt | super, "AD09", "Alt+Super+O"), spawn_screenshot_translate},
      {"ocrSilentHotkey", s.ocr_silent_hotkey, fallback(alt | shift, "AD09", "Alt+Shift+O"), spawn_silent_ocr},
      {"speakHotkey", s.speak_hotkey, fallback(alt, "AD04", "Alt+R"), spawn_speak_selection},
  };
}

// Accepts exactly two words that are equal apart from ASCII case. "Ctrl ctrl" gives side 2, either
// side, and modifier 0; "LeftShift LeftShift" gives side 0 and modifier 2. "Cmd Command" is
// refused because the words are compared before their aliases are resolved, and "Alt+D" because it
// is one word.
std::optional<DoubleTapKey> double_tap_of(std::string_view text) {
  const std::vector<std::string> words = words_of(text);
  if (words.size() != 2) return std::nullopt;
  const std::string word = upper_ascii(words[0]);
  if (word != upper_ascii(words[1])) return std::nullopt;
  std::uint8_t side = 2;
  std::string_view name = word;
  if (name.starts_with("LEFT")) {
    side = 0;
    name.remove_prefix(4);
  } else if (name.starts_with("RIGHT")) {
    side = 1;
    name.remove_prefix(5);
  }
  if (name == "CTRL" || name == "CONTROL") return DoubleTapKey{side, 0};
  if (name == "ALT" || name == "OPTION") return DoubleTapKey{side, 1};
  if (name == "SHIFT") return DoubleTapKey{side, 2};
  if (name == "CMD" || name == "COMMAND" || name == "SUPER") return DoubleTapKey{side, 3};
  return std::nullopt;
}

// The held flag is shared through a pointer, so copies of the returned handler see the same key
// state.
std::function<void(KeyState)> hotkey_handler(const AppHandle& app, HotkeyAction action) {
  // X repeats the press of a held key: only the first press after a release counts.
  auto held = std::make_shared<bool>(false);
  return [app, action, held](KeyState state) {
    if (state == KeyState::Released) {
      *held = false;
      return;
    }
    if (*held) return;
    *held = true;
    // The flag is set before this check, so a key pressed during a suspension does not fire
    // through its repeats once the suspension ends; it must be released first.
    if (!hotkeys_suspended(app)) action(app);
  };
}

// Must run on the main thread. Double-tap texts are collected for the modifier listener, and the
// others are registered as global shortcuts one by one, so one failure does not stop the rest.
void register_hotkeys(const AppHandle& app, const Settings& settings) {
  // Quit has let go of the hotkeys: a binding still queued for the main thread binds nothing.
  const auto facility = app.managed().find<GlobalShortcuts>();
  if (!facility) return;
  GlobalShortcuts& shortcuts = *facility;
  DoubleTapState& taps = app.managed().get<DoubleTapState>();
  if (taps.listener.lock()->ended) return;
  const auto state = app.managed().find<AppState>();
  auto record_failure = [&](std::string_view key) {
    if (state) state->hotkey_failures.lock()->emplace_back(key);
  };
  // Cleared at the start, so the list describes this round of binding only.
  if (state) state->hotkey_failures.lock()->clear();

  std::vector<DoubleTapBinding> bindings;
  for (const HotkeySpec& row : hotkey_table(settings)) {
    // Tried first, because parse_shortcut would reject a text such as "Ctrl Ctrl" and the row
    // would end up on its fallback.
    if (auto tap = double_tap_of(row.text)) {
      bindings.push_back(DoubleTapBinding{std::string(row.key), row.action, tap->side, tap->modifier});
      continue;
    }
    auto parsed = parse_shortcut(core::trim(row.text));
    // An unreadable text is not recorded as a failure. A selection hotkey of "D" has no modifier,
    // so Alt+D is bound in its place.
    const Shortcut shortcut = parsed ? std::move(*parsed) : row.fallback;
    // Registration belongs to the main thread, where this runs.
    auto registered = shortcuts.register_shortcut(shortcut, hotkey_handler(app, row.action));
    if (!registered) {
      std::fprintf(stderr, "kivo: %.*s 快捷键注册失败（可能已被其它应用占用）：%s\n", static_cast<int>(row.key.size()),
                   row.key.data(), registered.error().c_str());
      record_failure(row.key);
    }
  }
  // The shared list is replaced even when the new one is empty; otherwise a listener already
  // running would go on firing the old double taps.
  const bool any_taps = !bindings.empty();
  *taps.bindings.lock() = bindings;
  if (!any_taps) return;
  if (auto started = start_modifier_listener(app); !started) {
    std::fprintf(stderr, "kivo: 连按快捷键不可用：%s\n", started.error().c_str());
    // Without the listener no double tap can work, so each of them is recorded as failed, while
    // the shortcuts registered above stay bound.
    for (const DoubleTapBinding& b : bindings) record_failure(b.key);
  }
}

// Actions are held back while the application is paused or a hotkey is being recorded. The
// recording ends by itself: once now reaches the deadline, actions run again without anyone
// clearing it.
bool hotkeys_suspended(const AppHandle& app, std::chrono::steady_clock::time_point now) {
  const auto state = app.managed().find<AppState>();
  if (!state) return false;
  if (state->paused->load()) return true;
  const auto deadline = *state->hotkey_recording.lock();
  return deadline && now < *deadline;
}

void reregister_hotkeys(const AppHandle& app, const Settings& settings) {
  // The posted task may run after the caller's settings are gone, so it carries its own copy.
  auto copy = std::make_shared<Settings>(clone_settings(settings));
  app.shell().post_to_main([app, copy] { reregister_hotkeys_on_main(app, *copy); });
}

// Old shortcuts go first, so a key moved from one action to another is free to be registered
// again. A failure to clear is only logged, and the event goes out last, when the failure list is
// up to date.
void reregister_hotkeys_on_main(const AppHandle& app, const Settings& settings) {
  const auto shortcuts = app.managed().find<GlobalShortcuts>();
  if (!shortcuts) return;  // quit has let go of them
  if (auto cleared = shortcuts->unregister_all(); !cleared) {
    std::fprintf(stderr, "kivo: 清除旧快捷键失败：%s\n", cleared.error().c_str());
  }
  register_hotkeys(app, settings);
  emit_hotkeys_registered(app);
}

// Releases the global shortcuts only. The double-tap listener keeps running, with its actions
// subject to hotkeys_suspended. Nothing is bound again here; reregister_hotkeys_on_main does that.
void begin_hotkey_recording_on_main(const AppHandle& app) {
  const auto shortcuts = app.managed().find<GlobalShortcuts>();
  if (!shortcuts) return;  // quit has let go of them
  if (auto cleared = shortcuts->unregister_all(); !cleared) {
    std::fprintf(stderr, "kivo: 录快捷键前注销全局快捷键失败：%s\n", cleared.error().c_str());
  }
}

void unbind_hotkeys_for_quit(const AppHandle& app) {
  // Stopping marks the listener as ended, which also makes a later register_hotkeys return early.
  if (auto taps = app.managed().find<DoubleTapState>()) stop_modifier_listener(*taps);
  // Taken out and let go here, on the main thread: the facility lives on the main loop's
  // display connection, and a handle let go last elsewhere must not end it there.
  if (auto shortcuts = app.managed().take<GlobalShortcuts>()) {
    if (auto cleared = shortcuts->unregister_all(); !cleared)
      std::fprintf(stderr, "kivo: 退出时注销全局快捷键失败：%s\n", cleared.error().c_str());
  }
}

void emit_hotkeys_registered(const AppHandle& app) { app.events().emit_all_json("hotkeys://registered", "null"); }

}  // namespace kivo::desktop
