#pragma once
// The status item's menu and icon as the application sees them: the twelve entries, the image
// for the trayIconStyle setting, and the two handlers the status item calls on the main thread.
//
// The status item itself (StatusNotifierItem, or an XEmbed tray icon) lives in the shell
// (kivo/desktop/shell/status_item.hpp); it builds its menu from tray_menu_entries and hands
// every choice to on_tray_menu_event and every click to on_tray_icon_event:
//
//   app.managed().manage(std::make_shared<TrayControls>(TrayControls{quit, update_flow}));
//   on_tray_menu_event(app, "settings");                 // opens the settings window
//   on_tray_icon_event(app, {TrayIconEvent::Kind::Click, TrayButton::Left, true, {x, y}});

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/updater/update_flow.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// One row of the menu; the separator has an empty id and text.
struct TrayMenuEntry {
  std::string_view id;
  std::string_view text;
  bool separator() const { return id.empty(); }
};

inline constexpr std::string_view kTrayUpdateEntry = "update";

// The menu top to bottom: six actions, a separator, quick, history, settings, update, quit.
// Every entry is enabled; only the "update" entry's text and enabled state ever change.
std::span<const TrayMenuEntry> tray_menu_entries();

// What the status item is built with: the id "kivo-tray", no tooltip, no title, and a left
// click that goes to on_tray_icon_event instead of opening the menu.
struct TrayItemSpec {
  std::string_view id;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool menu_on_left_click = true;
};
TrayItemSpec new_tray_builder();

// RGBA, 8 bits a channel, rows from the top, packed.
struct TrayImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// "brand" (trimmed): the colour image; any other text, "black", "template" and the empty text
// included: the monochrome image. Decoded from the embedded PNG data.
Result<TrayImage, std::string> tray_icon_for_style(std::string_view style);

// The template flag: on exactly when the setting is "template" as stored, untrimmed.
bool tray_icon_is_template(std::string_view style);

// The image as the status item shows it. A template image has no counterpart on Linux panels:
// its figure is drawn in `text_colour` (the desktop theme's text colour, 0xRRGGBB) so it shows
// on dark panels too; every other style keeps its own pixels ("black" stays black).
Result<TrayImage, std::string> tray_icon_pixels(std::string_view style, std::uint32_t text_colour);

// What the "quit" and "update" entries need beyond the handle; registered by the status item's
// set-up step.
struct TrayControls {
  std::function<void()> quit;  // ends the event loop; the program then exits with status 0
  UpdateFlow update;
};

// A choice from the menu, by the entry's id (exact, case-sensitive; an unknown id does
// nothing). Main thread. Neither pause nor a hotkey recording holds the entries back.
void on_tray_menu_event(const AppHandle& app, std::string_view id);

enum class TrayButton { Left, Right, Middle };

// An event of the status item's icon; the position is in physical (X11) pixels.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  bool released = true;  // a click whose button has come up
  ScreenPoint position;
};

// A left click, once its button is released, toggles the quick panel beside the click; every
// other event is ignored. Main thread.
void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);

}  // namespace kivo::desktop
