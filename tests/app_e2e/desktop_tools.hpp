#pragma once
// What the journeys and their benchmarks do on the test desktop besides driving kivo's pages:
// shell commands and xdotool, polled waits, a drag over a screen region, window geometry and
// captures of the screen, child programs on pipes, the GTK test application, and the fake
// provider's answers and request log.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivo/fake/provider.hpp"

namespace kivo::platform {
class Accessibility;
}

namespace kivo::journeys {

using namespace std::chrono_literals;

// The standard output of a shell command line, without its last line break.
std::string sh(const std::string& command);

// Polls `done` every 50 ms until it holds or the limit passes; true when it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// xdotool with these arguments.
void xdotool(const std::string& args);
// The X window visible with exactly this title; "" when none.
std::string visible_window(const std::string& title);
// The same, waited for: a window just opened is mapped by the window manager some time after its
// page has loaded, later still on a loaded machine.
std::string shown_window(const std::string& title, std::chrono::milliseconds limit = 30s);

// A rectangle on the screen, in X pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// The geometry of an X window's own area (without the window manager's frame), from xdotool.
Rect geometry_of(const std::string& window);
// The first desktop's work area from the window manager.
Rect work_area();

// A part of the screen as the X server shows it: what a person sees, whatever drew it.
class ScreenCapture {
 public:
  // Empty when the display or the area could not be read.
  explicit ScreenCapture(Rect area);
  bool empty() const { return pixels_.empty(); }
  const Rect& area() const { return area_; }
  // 0xRRGGBB of the pixel at (x, y), counted from the area's top-left corner.
  std::uint32_t at(int x, int y) const;
  // Into <build>/screenshots/<name>.png, for a person to look at.
  void save(const std::string& name) const;

 private:
  Rect area_;
  std::vector<std::uint32_t> pixels_;
};

// The CLIPBOARD's text once it holds `part`; its last text when the limit passed first.
std::string clipboard_holding(const std::string& part, std::chrono::milliseconds limit = 60s);

// Makes `text` the CLIPBOARD's contents, served by xclip as another application would; whether
// the clipboard then holds it.
bool set_clipboard(const std::string& text);
// The CLIPBOARD's and the PRIMARY selection's text now ("" when there is none).
std::string clipboard_text();
std::string primary_text();

// The desktop's accessibility switch as its keeper answers: "true", "false" or "" (no answer).
std::string accessibility_switch();
// The desktop's accessibility switch turned on, as a screen reader's desktop has it; whether its
// keeper then says so.
bool turn_accessibility_switch_on();

// The X window that owns the selection ("CLIPBOARD", "PRIMARY"); 0 when none does.
unsigned long selection_owner(const std::string& selection);

// The journey's own look at the focused field over the accessibility bus (kivo looks with its own,
// in its process). Its limits are a loaded machine's: the product's are made for a user's speed,
// and with them a wait for the bus to show a selection could end empty for no fault of kivo's.
kivo::platform::Accessibility& accessibility_probe();

// The accessibility bus's address on the root window while this lives, as the bus launcher of an
// X session publishes it. Qt 5 takes the bus from there as it starts and joins it at once; found
// through the session bus instead, its bridge starts before its connection to the accessibility
// bus is up and mostly never joins. The test desktop's launcher does not see the display (an
// address left on the shared X server would outlive its bus, and other tests' applications would
// join a bus not theirs), so a journey publishes it only while a Qt application starts.
class PublishedAccessibilityBus {
 public:
  PublishedAccessibilityBus();
  ~PublishedAccessibilityBus();
  PublishedAccessibilityBus(const PublishedAccessibilityBus&) = delete;
  PublishedAccessibilityBus& operator=(const PublishedAccessibilityBus&) = delete;
  bool published() const { return published_; }

 private:
  bool published_ = false;
};

// The user's drag from (x0, y0) to (x1, y1) over the screen, once the region tool has taken the
// pointer for its selection; false when it never did.
bool drag_region(int x0, int y0, int x1, int y1);

// A child process with pipes on its standard input and output, ended with its object.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // The next line it prints; none when it ends or is silent past the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = 20s);
  void send(const std::string& line);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

// The GTK test application: an entry (the field the journeys use) and a text view.
class TextApp {
 public:
  struct Options {
    std::string window_class = "KivoTextApp";
    // false: its accessibility bridge is off, as a browser's is on a desktop without a screen
    // reader; kivo sees only its PRIMARY selection and its copy chord.
    bool accessible = true;
  };
  TextApp() : TextApp(Options{}) {}
  explicit TextApp(Options options);
  bool ready() const { return ready_; }
  // One command of the application's line protocol; its one-line answer.
  std::string command(const std::string& line);
  // The entry's text.
  std::string entry();
  // Puts `text` in the entry, selects all of it and brings the window to the front with the
  // entry focused, as a user does before a hotkey; true once the accessibility bus shows that
  // field and selection, or PRIMARY holds it where the bridge is off (false when it did not
  // within 20 s).
  bool select_all_of(const std::string& text);
  std::string window() const { return window_; }

 private:
  bool accessible_ = true;
  Child child_;
  bool ready_ = false;
  std::string window_;
};

// The Qt editor (qt_editor.py): one plain-text area whose text Qt shows on the accessibility bus
// only when the desktop's accessibility switch was on at its start.
class QtEditor {
 public:
  QtEditor();
  // False also when PyQt5 is missing (skip_reason says so).
  bool ready() const { return ready_; }
  std::string skip_reason() const { return skip_reason_; }
  std::string command(const std::string& line);
  std::string text();
  std::string selected();
  // Puts `text` in the editor, selects positions [start, end) and brings the window to the front
  // with the editor focused. With `primary` the selection is also offered as PRIMARY, as a drag
  // with the mouse does; without it nothing but the editor knows the selection, as when a script
  // selected it.
  bool select(const std::string& text, std::size_t start, std::size_t end, bool primary);
  // The whole text selected.
  bool select_all_of(const std::string& text, bool primary) { return select(text, 0, positions(text), primary); }
  std::string window() const { return window_; }
  pid_t pid() const { return child_.pid(); }
  // The positions `text` takes in Qt's text: UTF-16 units.
  static std::size_t positions(const std::string& text);

 private:
  Child child_;
  bool ready_ = false;
  std::string skip_reason_;
  std::string window_;
};

// An OpenAI-style streamed answer in these pieces, `gap` before each.
kivo::fake::Reply openai_answer(std::vector<std::string> pieces, std::chrono::milliseconds gap = 0ms);
// The same answer with each piece after the first held back until the fake provider is stepped
// through `gate` once more.
kivo::fake::Reply openai_stepped_answer(std::vector<std::string> pieces, const std::string& gate);
std::string joined(const std::vector<std::string>& pieces);

// The requests one fake provider received on its chat route, in order.
std::vector<kivo::fake::RecordedRequest> chat_requests(const kivo::fake::FakeProvider& fake);

// The bodies of the requests a page made to `path` of the server that serves it, in order.
std::vector<std::string> page_posts(const kivo::fake::FakeProvider& server, const std::string& path);

}  // namespace kivo::journeys
