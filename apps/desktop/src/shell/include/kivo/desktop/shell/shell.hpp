#pragma once
// The desktop shell on GTK 3 + WebKitGTK: the windows and their web views,
// the page protocol (kivo://localhost/), the command bridge between the
// pages and the native side, and the events pushed to the pages.
//
// Build it on the main thread after gtk_init and init_main_thread; every
// method but events() and visibility() is main-thread only. The page source, gate and
// dispatcher must outlive the shell.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/shell/command_gate.hpp"
#include "kivo/desktop/shell/dispatcher.hpp"
#include "kivo/desktop/shell/event_hub.hpp"
#include "kivo/desktop/shell/page_source.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kivo::desktop {

inline constexpr std::string_view kPageScheme = "kivo";
inline constexpr std::string_view kPageOrigin = "kivo://localhost";

struct ShellOptions {
  // Lets WebKitWebDriver drive the web views (tests only; off in normal runs).
  bool allow_automation = false;
  // Page console messages to standard output (tests).
  bool console_to_stdout = false;
};

class Shell {
 public:
  Shell(const PageSource& pages, const CommandGate& gate, CommandDispatcher& dispatcher,
        ShellOptions options = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Events to the pages; callable from any thread.
  EventHub& events();

  // Creates the window with this label, hidden, with its web view on its
  // page. An existing window is left as it is. Fails for an unknown label.
  kivo::Result<GtkWindow*, std::string> create_window(std::string_view label);
  GtkWindow* window(std::string_view label) const;
  // Whether the window with this label is shown; nullopt when there is no such window.
  // Callable from any thread: the answer is kept up to date on the main thread as windows are
  // created, shown, hidden and destroyed, so asking neither waits for nor wakes that thread.
  std::optional<bool> visibility(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  void show(std::string_view label);
  void hide(std::string_view label);

  // The pages' theme setting in force ("system", "light", "dark", "highContrast"): GTK's dark
  // or light theme follows it ("system": the desktop's style), so what GTK draws for a page, such
  // as a select's open list, matches the page.
  void follow_page_theme(std::string_view theme);

  // Runs the GTK main loop until quit().
  void run();
  void quit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::desktop
