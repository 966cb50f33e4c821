#pragma once
// Programs, known by their window class, in which the copy and paste chords are commands of their
// own: a simulated Ctrl+C or Ctrl+V must never reach them. In a terminal Ctrl+C interrupts the
// program running inside; in gvim Ctrl+V starts a block selection and Ctrl+C interrupts; in Emacs
// Ctrl+V scrolls and Ctrl+C begins a key sequence. Either chord would change what the user's next
// command acts on, or act itself.

#include <string_view>

namespace kivo::platform {

// Compared without regard to ASCII case.
bool chords_are_commands(std::string_view window_class);

// The browsers on Chromium, known by their window class, whose copy chord copies only a selection:
// with nothing selected it leaves the clipboard as it was (tried in a text area and an editable
// page, with only a caret there). Not so every program: KDE's editors copy the caret's line with
// its line break, which reads as a selection of that line.
bool copy_chord_copies_only_selection_in(std::string_view window_class);

}  // namespace kivo::platform
