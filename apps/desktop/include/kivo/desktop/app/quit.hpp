#pragma once
// The end of the program, after the main loop has ended, for a quit and for a restart into an
// update alike: later starts, pages and hotkeys let go of the application, the threads of set-up
// end, running requests are cancelled, and the application state ends on main's side - a speech
// still running stops and the history database is closed and its write-ahead log checkpointed -
// and the clipboard we hold goes to the clipboard manager, before the program does. Only then
// is the single-instance lock let go: a start that waits for it must not open the database
// while this kivo still writes it. A restart then runs the new program in this process's place.
//
// The hotkeys are let go of here, on the main thread: their facility lives on the display
// connection the main loop uses, so it must not end on whatever thread lets the handle go last.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/updater/restart.hpp"

namespace kivo::desktop {

struct QuitWiring {
  std::atomic<bool>* quitting = nullptr;        // set: set-up's threads end
  std::vector<std::thread>* threads = nullptr;  // set-up's threads, joined
  // One turn of the main loop: runs the work that is due, waiting for some when there is none.
  std::function<void()> serve_main;
  // Makes a serve_main that waits return.
  std::function<void()> wake_main;
  // How long the state may stay held by work still running (a hotkey recording's watchdog
  // sleeps up to 30 s, a guarded paste may take longer than this).
  std::chrono::milliseconds limit = std::chrono::seconds(5);
  // How long a replacement whose paste key is out gets to see its text taken and put the user's
  // clipboard back itself before the quit does (the application would paste the user's contents
  // if they came back before it took the translation).
  std::chrono::milliseconds paste_limit = std::chrono::seconds(2);
  // Main thread, once the state has ended and the clipboard is handed over: lets the
  // single-instance lock go. When the process ends at the limit instead, the kernel lets it go
  // as the process ends.
  std::function<void()> release_instance;
  // Set for a restart into an update: last, the image takes this process's place, with this
  // process's state, clipboard and lock let go as at quit. When it cannot be started the reason
  // is said and the program ends with status 1, since nothing let go can be taken back.
  std::optional<ProcessImage> restart;
};

// Main thread; `app` is main's last handle. Meanwhile the main loop is served, since a thread
// or task may wait for it. First the user's clipboard: a replacement in the middle of its paste
// holds the pasteboard for seconds, so its pending restore is carried out here (at once before
// its key, after the paste limit once the key is out) and the replacement writes no more. Returns
// once the state has ended, the clipboard is handed over and the instance has been let go; a
// restart does not return. When work still holds the state after the limit, the speech is
// stopped, the history database closed, the clipboard handed to a clipboard manager and the
// process ends at once with status 0, or a restart runs the new program at once: that work
// refers to objects main would destroy on its way out.
void end_application(AppHandle app, QuitWiring wiring);

}  // namespace kivo::desktop
