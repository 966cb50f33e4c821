#pragma once
// Settings: every user preference of the program in one plain record. The application keeps one
// live copy behind its settings lock; everything else works on a copy made with clone_settings.
// settings.json holds the pretty JSON form, command replies the compact one; both write all 35
// keys in the declared order of the fields below.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/settings/members.hpp"

namespace kivo::desktop {

struct Settings {
  std::string provider_id = "openai";
  std::string model = "gpt-4o-mini";
  std::string target_lang = "zh-CN";
  std::string secondary_target_lang = "en";
  std::string style_id = "standard";
  std::string selection_hotkey = "Ctrl Ctrl";
  std::string silent_replace_hotkey = "Alt Alt";
  std::string compose_hotkey = "Alt+Cmd+A";
  std::string compare_hotkey = "Alt+P";
  std::string ocr_hotkey = "Alt+Cmd+O";
  std::string ocr_silent_hotkey = "Alt+Shift+O";
  std::string speak_hotkey = "Alt+R";
  std::string custom_base_url;
  std::vector<ProviderLimit> monthly_limits;
  LimitAction limit_action = LimitAction::Warn;
  SceneModels scene_models;
  std::vector<ModelRef> fallback_models;
  std::map<std::string, std::string> provider_base_urls;  // provider id -> base URL
  std::string theme = "system";
  std::string native_lang;  // empty: not set
  std::string tray_icon_style = "template";
  std::vector<std::string> selection_blacklist{"1password", "keepassxc", "bitwarden", "keychain"};
  double ui_scale = 1.0;
  std::string proxy_mode = "system";
  std::string proxy_url;
  std::string target_lang_mode = "fixed";
  std::map<std::string, std::string> app_target_langs;  // application name -> language code
  std::string locale = "system";
  bool launch_at_login = false;
  bool privacy_mode = false;
  bool onboarding_done = false;
  std::vector<CustomStyle> custom_styles;
  std::vector<std::string> compare_providers;
  bool history_enabled = true;
  std::uint32_t history_retention_days = 90;

  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr std::size_t kSettingsFieldCount = 35;

// The defaults that several fields share.
std::string default_system();            // "system": theme, proxyMode, locale
std::string default_tray_icon_style();   // "template"
std::string default_target_lang_mode();  // "fixed"
std::vector<std::string> default_selection_blacklist();

// The record with every field at its default.
Settings default_settings();

// A deep copy; it shares nothing with `settings`.
Settings clone_settings(const Settings& settings);

// The key names in field order ("providerId" ... "historyRetentionDays").
const std::vector<std::string_view>& settings_keys();

// The position 0-34 of the field whose key equals `key` byte for byte; none for every other
// text, which tells a reader to skip the key and its value.
std::optional<std::size_t> settings_field_from_key(std::string_view key) noexcept;

}  // namespace kivo::desktop
