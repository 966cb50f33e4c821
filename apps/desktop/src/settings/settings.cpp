/*
 * Makes a filled-in Settings record and maps JSON key names to positions. default_settings takes
 * its values from the small functions above it, and the Settings table in json_forms.cpp uses it
 * for the starting record. settings_field_from_key searches the list from settings_keys, so the
 * order of that list decides the indexes callers get.
 */
#include "kivo/desktop/settings/settings.hpp"

#include <array>

namespace kivo::desktop {

std::string default_system() { return "system"; }
std::string default_tray_icon_style() { return "template"; }
std::string default_target_lang_mode() { return "fixed"; }

// Entries are in lower case and need not be full names, because app_name_matches lowers both sides
// and accepts containment.
std::vector<std::string> default_selection_blacklist() {
  // Password managers: their selected text is a secret and must never leave the machine.
  static constexpr std::array<std::string_view, 4> kNames = {"1password", "keepassxc", "bitwarden",
                                                             "keychain"};
  return {kNames.begin(), kNames.end()};
}

// Sets six members; the rest keep what Settings itself gives them. theme, proxy_mode and locale
// share default_system, so a change to that word reaches all three.
Settings default_settings() {
  Settings s;
  s.theme = default_system();
  s.proxy_mode = default_system();
  s.locale = default_system();
  s.tray_icon_style = default_tray_icon_style();
  s.target_lang_mode = default_target_lang_mode();
  s.selection_blacklist = default_selection_blacklist();
  return s;
}

Settings clone_settings(const Settings& settings) {
  // Every member is a value type (strings, vectors, maps, optionals), so a copy is deep.
  return settings;
}

// The views point at string literals, which last as long as the program, so callers may keep them.
// A key added to the Settings table in json_forms.cpp must be added here at the same place.
const std::vector<std::string_view>& settings_keys() {
  static const std::vector<std::string_view> kKeys = {"providerId",
                                                      "model",
                                                      "targetLang",
                                                      "secondaryTargetLang",
                                                      "styleId",
                                                      "selectionHotkey",
                                                      "silentReplaceHotkey",
                                                      "composeHotkey",
                                                      "compareHotkey",
                                                      "ocrHotkey",
                                                      "ocrSilentHotkey",
                                                      "speakHotkey",
                                                      "customBaseUrl",
                                                      "monthlyLimits",
                                                      "limitAction",
                                                      "sceneModels",
                                                      "fallbackModels",
                                                      "providerBaseUrls",
                                                      "theme",
                                                      "nativeLang",
                                                      "trayIconStyle",
                                                      "selectionBlacklist",
                                                      "uiScale",
                                                      "proxyMode",
                                                      "proxyUrl",
                                                      "targetLangMode",
                                                      "appTargetLangs",
                                                      "locale",
                                                      "launchAtLogin",
                                                      "privacyMode",
                                                      "onboardingDone",
                                                      "customStyles",
                                                      "compareProviders",
                                                      "historyEnabled",
                                                      "historyRetentionDays"};
  return kKeys;
}

// Compares names exactly, case included: "providerId" gives 0, "model" gives 1 and
// "historyRetentionDays" gives 34. An unknown key or another spelling such as "provider_id" gives
// nullopt, which callers must tell apart from index 0.
std::optional<std::size_t> settings_field_from_key(std::string_view key) noexcept {
  const auto& keys = settings_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

}  // namespace kivo::desktop
