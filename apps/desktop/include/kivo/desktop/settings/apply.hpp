#pragma once
// Putting a checked settings record into use: under the settings lock it is validated, written
// to settings.json and made the record in force; after the lock is released the desktop is
// told (hotkeys, the pages' appearance, the status item).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/desktop/settings/atomic_write.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kSettingsLockPoisoned = "设置锁不应中毒";
inline constexpr std::string_view kTrayIconId = "kivo-tray";

// What an applied record asks of the desktop shell. Each call hands its work to the main thread
// and returns at once; the shell ignores (or reports itself) what fails there. A call must never
// wait for the main thread nor apply settings itself: the follow-up work of applies runs one
// after another (see FollowUpOrder), and an apply on the main thread may be waiting for its turn.
class SettingsFollowUp {
 public:
  virtual ~SettingsFollowUp() = default;
  // Unregister every global shortcut and register the seven hotkeys of `settings`.
  virtual void reregister_hotkeys(const Settings& settings) = 0;
  // Send `event` with its compact JSON `payload` to every window.
  virtual void emit_to_all(std::string_view event, std::string payload) = 0;
  // The status item "kivo-tray", when it exists: the icon for `style` (trimmed; "brand" or the
  // default picture), then the template flag. A style without an image leaves the tray alone.
  virtual void update_tray_icon(std::string_view style, bool template_image) = 0;
  // The shell's own drawing for the pages (a select's open list) in the dark or light style of
  // the theme setting.
  virtual void follow_page_theme(std::string_view theme) = 0;
};

// Hands the follow-up work of applied records to the shell in the order the records were stored,
// so that two applies running at once never leave the hotkeys, pages or status item of the older
// record in force.
class FollowUpOrder {
 public:
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    // A ticket dropped without running still waits for its turn and passes it on.
    ~Ticket();

    // Waits until every earlier ticket is done, runs `work`, then lets the next one go.
    template <typename Work>
    void run(Work&& work) {
      wait_for_turn();
      struct Done {
        Ticket* self;
        ~Done() { self->finish(); }
      } done{this};
      work();
    }

   private:
    friend class FollowUpOrder;
    Ticket(FollowUpOrder& order, std::uint64_t number) : order_(&order), number_(number) {}
    void wait_for_turn();
    void finish();

    FollowUpOrder* order_;
    std::uint64_t number_;
  };

  // Taken while the settings lock is held, right when a record is stored.
  Ticket issue();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t issued_ = 0;
  std::uint64_t done_ = 0;
};

// The settings part of the application state: where settings.json lies, the record in force
// behind the settings lock, and the order of the follow-up work.
struct SettingsState {
  explicit SettingsState(std::filesystem::path folder, Settings initial = default_settings())
      : config_folder(std::move(folder)),
        settings(std::string(kSettingsLockPoisoned), std::move(initial)) {}

  std::filesystem::path config_folder;
  PoisonableMutex<Settings> settings;
  FollowUpOrder follow_ups;
  // Tests make the settings.json write fail through this; production leaves it empty.
  WriteFault write_fault;
};

// Validates `next` against the record in force, writes settings.json, makes `next` the record
// in force, and then tells `app`: hotkeys (only when one of the seven hotkey texts changed), the
// events "settings://theme", "settings://locale" and "settings://scale", and the tray icon.
// Gives the normalised record, or the validation message or the file error's text with nothing
// changed. A poisoned settings lock ends the program ("设置锁不应中毒").
kivo::Result<Settings, std::string> apply_settings(SettingsFollowUp& app, SettingsState& state,
                                                   Settings next);

// The translation run's per-application target language, stored: under the settings lock a
// copy of the record in force remembers the pair; when that changed it, the copy is written to
// settings.json and, only when that worked, becomes the record in force. True when stored.
bool store_app_target_lang(SettingsState& state, std::string_view app, std::string_view lang);

}  // namespace kivo::desktop
