#pragma once
// The application handle: what every action, task and command receives. It reaches the
// managed state (AppState), the shell's services (events to the pages, the windows, the
// pointer, the main thread), the desktop services (the libs/platform interfaces), the task
// pool and the runs. A handle is cheap to copy ("clone the handle"); copies share everything.
//
// Ownership: the handle shares ownership of each part, so a thread or task that keeps a copy
// keeps them alive. Production builds one handle in `main` (the shell side over the GTK
// `Shell`, the desktop side over the X11 backends); tests build one over RecordingShell and
// the simulated desktop. Nothing here needs GTK.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/task_pool.hpp"
#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/desktop/shell/dispatcher.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/clock.hpp"
#include "kivo/platform/keys.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/platform/processes.hpp"
#include "kivo/platform/screen.hpp"
#include "kivo/platform/secrets.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

class AppState;
using core::CancelFlag;
struct TranslationTask;

// Screen coordinates in physical (X11) pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};
struct ScreenSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The shell's side of the handle. Every method may be called from any thread: the real shell
// performs window work on the main thread (posting it and, for the answers, waiting for it;
// inline when already there), so never call these from a thread the main thread waits for.
// Window operations name the window by its label; an unknown or not yet built window makes
// them do nothing and answer none or false.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Events to the pages (the shell core's EventSink; payloads as data).
  virtual EventSink& events() = 0;
  // Queues work for the main thread; returns at once. Work posted from one thread runs in order.
  virtual void post_to_main(std::function<void()> work) = 0;

  virtual bool has_window(std::string_view label) = 0;
  // None when the visibility cannot be read.
  virtual std::optional<bool> is_window_visible(std::string_view label) = 0;
  // The size of the window's own area, without the window manager's frame; none when it
  // cannot be read.
  virtual std::optional<ScreenSize> window_size(std::string_view label) = 0;
  // Moves the top-left corner of the window's own area (the frame goes around it); false when
  // it cannot.
  virtual bool move_window(std::string_view label, ScreenPoint top_left) = 0;
  // Shows the window without taking the keyboard focus from the user's application.
  virtual bool show_window_without_focus(std::string_view label) = 0;
  // Shows the window and gives it the focus.
  virtual bool show_and_focus_window(std::string_view label) = 0;

  // Builds the window from its row of the window table. The kept windows (panel, compose,
  // compare) and the quick panel are built hidden; the others are shown and focused once
  // built. A window of that label that exists already is left as it is. Fails with the shell's
  // error text.
  virtual kivo::Result<void, std::string> build_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  // Closes the window as its close button would: a kept window (panel, compose, compare) hides,
  // any other is destroyed and its opener builds it again. False for no such window.
  virtual bool close_window(std::string_view label) = 0;
  // Centres the window on its monitor; false when it cannot.
  virtual bool centre_window(std::string_view label) = 0;
  // Physical pixels per logical point of the window's monitor; none when it cannot be read.
  virtual std::optional<double> window_scale_factor(std::string_view label) = 0;

  // The mouse pointer; none when it cannot be read.
  virtual std::optional<ScreenPoint> pointer_position() = 0;
  // The work area (the monitor without panels and docks) of the monitor holding the point, or
  // of the nearest monitor; none when it cannot be read.
  virtual std::optional<ScreenRect> work_area_at(ScreenPoint point) = 0;

  // The pages' theme setting in force ("system", "light", "dark", "highContrast"), for what the
  // toolkit draws for the pages outside their style (a select's open list): dark for a dark
  // page, light for a light one. Hands the change to the main thread and returns at once.
  virtual void follow_page_theme(std::string_view theme) = 0;
};

// The desktop services: the libs/platform interfaces the actions and runs use. The objects
// belong to whoever built the handle and outlive it. Each interface says which threads may
// call it.
struct DesktopServices {
  platform::Accessibility& accessibility;  // is_trusted(): an X11 display is reachable
  platform::Pasteboard& pasteboard;
  platform::KeyEvents& keys;
  platform::Clock& clock;
  platform::SecretStore& secrets;
  platform::ProcessLauncher& processes;
  platform::RegionCaptureTool& region_tool;
  platform::TextRecognizer& recognizer;

  // The services the selection capture and the replacement take.
  platform::Desktop desktop() const { return platform::Desktop{accessibility, pasteboard, keys, clock}; }
};

class AppHandle;

// The network half of the runs, handed over by the trigger actions and the commands. Both run
// on a pool worker and block it until their request has sent its final event(s); an exception
// that escapes them is a failure the caller still reports as the request's final event.
class RunEntries {
 public:
  virtual ~RunEntries() = default;
  // One translation request, from the settings snapshot to "translate://done" or
  // "translate://error".
  virtual void translation_task(TranslationTask task) = 0;
  // One comparison of the text over the candidate models, each column ending in
  // "compare://done" or "compare://error" (or one "compare://notice" when none can run).
  virtual void compare_run(const AppHandle& app, std::string text, CancelFlag cancel,
                           std::uint64_t run_id) = 0;
};

// The managed objects of the application, registered once by set-up and looked up by type.
// Looking up one that is not registered is a broken invariant (FatalError); code that may run
// before set-up asks with find() first. Any thread.
class ManagedStates {
 public:
  // Registers the object; when one of that type is there already, the new one is dropped and
  // false is returned.
  template <typename T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }
  // Null when not registered.
  template <typename T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // Takes the object out of the registry (null when not registered): later lookups find none,
  // and the caller's reference may be the last, so the object ends where the caller chooses.
  template <typename T>
  std::shared_ptr<T> take() {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    auto object = std::static_pointer_cast<T>(std::move(it->second));
    objects_.erase(it);
    return object;
  }
  template <typename T>
  T& get() const {
    auto object = find<T>();
    if (!object) throw FatalError(missing_text(typeid(T).name()));
    return *object;  // registered objects stay while the handle lives (quit takes the hotkeys')
  }

 private:
  static std::string missing_text(const char* type_name);
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

class AppHandle {
 public:
  AppHandle(std::shared_ptr<ManagedStates> managed, std::shared_ptr<ShellServices> shell,
            std::shared_ptr<const DesktopServices> desktop, std::shared_ptr<TaskPool> pool,
            std::shared_ptr<RunEntries> runs = nullptr);

  // AppState as registered by set-up; FatalError before that.
  AppState& state() const;
  ManagedStates& managed() const { return *managed_; }
  ShellServices& shell() const { return *shell_; }
  EventSink& events() const { return shell_->events(); }
  const DesktopServices& desktop() const { return *desktop_; }
  TaskPool& pool() const { return *pool_; }
  // FatalError when the handle was built without the runs.
  RunEntries& runs() const;

 private:
  std::shared_ptr<ManagedStates> managed_;
  std::shared_ptr<ShellServices> shell_;
  std::shared_ptr<const DesktopServices> desktop_;
  std::shared_ptr<TaskPool> pool_;
  std::shared_ptr<RunEntries> runs_;
};

}  // namespace kivo::desktop
