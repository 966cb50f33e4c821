#pragma once
// Accessibility on an X11 desktop. The focused application is the window
// manager's active window (EWMH): its process, its WM_CLASS class as the name,
// and a pager's activation request to bring it to the front. The focused
// element is the focused accessible of that application on AT-SPI (where one
// focused object holds another, the innermost that is a text), asked of the
// application at once or, where it cannot answer that, found by walking its
// tree (no more than 600 objects of it, however wide) to the focused text, past
// the other objects Qt marks focused (every widget that hands its focus on to
// the text, a status bar's buttons among them). Its selected text is
// the selection the focused text shows now. PRIMARY is the text last
// selected, which Qt, Chromium and Firefox keep after their selection has
// gone: it stands in, when it belongs to the focused application, only where
// the focused text shows the selection in part and the two agree, and where
// the application shows no accessible text at all (AT-SPI does not show it,
// or shows no text where the focus is): there the program's PRIMARY is the
// only sign of its selection there is. A search that runs out of time is made
// once more; an application on AT-SPI that does not answer the second in time
// either is not taken to show none. Everything is asked anew on
// every call. "Trusted" means the display is reachable: X11 has no
// accessibility permission; its stand-in is the desktop's accessibility switch,
// which makes Qt and Gecko programs show their text on AT-SPI, and Chromium's
// started with its accessibility flag (on: the accessibility bus answers and
// org.a11y.Status IsEnabled is true).
//
// Any thread may call; calls are serialised inside.

#include <chrono>
#include <memory>

#include "kivo/platform/accessibility.hpp"

namespace kivo::platform {

// How many times slower a build checked by AddressSanitizer answers: its walk of a large tree
// (KWrite's window) takes several hundred milliseconds, and within the plain search limit would
// find nothing.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizedSlowdown = 5;
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif

struct X11AccessibilityOptions {
  // How long one AT-SPI call may wait for the application's answer.
  std::chrono::milliseconds atspi_timeout{800};
  // How long finding the focused accessible may take in all, however slowly the application
  // answers or however large its tree (a search that runs out of time is made once more). A
  // replacement looks for it about five times and should be over within about a second.
  std::chrono::milliseconds atspi_search_limit{200 * kSanitizedSlowdown};
  // How long after a failed connection to the accessibility bus the next attempt waits (at
  // login the bus may come up after us, and a restarted one comes back after a while).
  std::chrono::milliseconds atspi_retry_interval{5000};
  // Whether AT-SPI is asked at all (off: PRIMARY and EWMH only).
  bool use_atspi = true;
};

class X11Accessibility final : public Accessibility {
 public:
  // Opens its own connections to the display named by DISPLAY (or `display`).
  explicit X11Accessibility(const char* display = nullptr, X11AccessibilityOptions options = {});
  ~X11Accessibility() override;
  X11Accessibility(const X11Accessibility&) = delete;
  X11Accessibility& operator=(const X11Accessibility&) = delete;

  bool is_trusted() override;
  bool accessibility_switch_on() override;
  bool turn_accessibility_switch_on() override;
  std::unique_ptr<AccessibleElement> focused_element() override;
  std::unique_ptr<AccessibleElement> focused_application() override;
  bool bring_to_front(std::int64_t pid) override;
  bool copy_chord_unsafe() override;
  // By the toolkit the focused window's process has loaded (GTK 4, Gecko), or for Chromium's
  // browsers by the window's class: programs that copy nothing with nothing selected.
  bool copy_chord_copies_only_selection() override;
  // From XInput 2 raw events and XFixes' notices of PRIMARY's owner, heard on a thread of its own
  // from construction on (x11_input_watch.hpp).
  InputMark input_mark() override;
  bool user_acted_since(InputMark mark) override;
  bool user_acted_since_selection() override;
  // By the toolkit the focused window's process has loaded: Qt and Gecko follow the switch.
  bool accessibility_switch_shows_text() override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivo::platform
