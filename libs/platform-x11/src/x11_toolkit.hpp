#pragma once
// What a program is built on, told by the libraries its process has loaded (/proc/<pid>/maps),
// and what that says of its copy chord and of the accessibility switch. A window class is a name
// each program picks; the toolkit that draws its text is what decides how its Ctrl+C behaves and
// whether it shows that text on the accessibility bus.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::platform {

// The toolkits and engines found among a process's mapped files.
struct LoadedToolkits {
  bool gtk4 = false;      // libgtk-4.so
  bool qt = false;        // libQt5Gui.so, libQt6Gui.so
  bool gecko = false;     // libxul.so: Firefox, Thunderbird and the other builds of Gecko
  bool chromium = false;  // Chromium's resource pack or ICU data: its browsers, Electron and CEF programs
  bool terminal = false;  // libvte: a terminal widget, where Ctrl+C interrupts the program inside

  bool operator==(const LoadedToolkits&) const = default;
};

// The toolkits named by the text of a /proc/<pid>/maps file (the file name of each mapping, its
// folders aside).
LoadedToolkits toolkits_in_maps(std::string_view maps);

// The toolkits of the process; none when its maps cannot be read (gone, or not ours to read).
std::optional<LoadedToolkits> toolkits_of_process(std::int64_t pid);

// Whether the program's copy chord copies only a selection, by its toolkit: GTK 4's text widgets
// and Gecko's editor copy nothing with nothing selected (GTK 4 also gives PRIMARY up as its
// selection goes). Not a program with a terminal widget; nor one on Chromium's engine, which may
// load GTK 4 for its dialogs while its own key bindings copy (an Electron editor copies the caret's
// line): its browsers are known by their window class. Nor a Qt one: KDE's editors copy the
// caret's line.
bool chord_copies_only_selection(const LoadedToolkits& toolkits);

// Whether the desktop's accessibility switch makes the program show its text on the bus, to a
// start after it is on: Qt's bridge and Gecko's follow it. GTK 4 (4.8 as Debian 12 ships it) marks
// nothing under its window as showing, whatever the switch; Chromium and the programs built on it
// show no page without a flag of their own as well.
bool switch_shows_text(const LoadedToolkits& toolkits);

}  // namespace kivo::platform
