#pragma once
// AppState: the one object through which every command, action, thread and task reaches the
// program's state. Built once at start-up from the loaded files, the shared HTTP client and the
// prepared history store; it lives until the program ends.
//
// Threads: any thread may hold it. The two flags are atomics shared by reference count, so
// closures may keep them apart from the state; every other mutable member has a lock of its
// own that guards exactly that member, taken for short sections. A lock whose holder failed
// half-way ends the program with the lock's text (the table below) when it is taken again.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/transport.hpp"
#include "kivo/desktop/history/store.hpp"
#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/desktop/runs/registry.hpp"
#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/platform/speech.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kStatsLockPoisoned = "统计锁不应中毒";
inline constexpr std::string_view kGlossariesLockPoisoned = "术语表锁不应中毒";
inline constexpr std::string_view kPanelOwnerLockPoisoned = "浮窗归属锁不应中毒";
inline constexpr std::string_view kComposeTargetLockPoisoned = "撰写窗目标锁不应中毒";
inline constexpr std::string_view kHotkeyFailuresLockPoisoned = "快捷键失败锁不应中毒";
inline constexpr std::string_view kHotkeyRecordingLockPoisoned = "录键锁不应中毒";

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What the builder takes: the values set-up has gathered before it registers the state.
struct AppStateParts {
  std::filesystem::path config_dir;          // "." when the folder cannot be resolved
  const StoredRecords* loaded = nullptr;     // the three files as loaded (copied in)
  std::shared_ptr<core::HttpClient> http_client;
  PreparedHistory history;                   // the history stage's connection and failure text
};

class AppState {
 public:
  explicit AppState(AppStateParts parts);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Never changed after construction.
  const std::filesystem::path config_dir;
  const std::shared_ptr<core::HttpClient> http_client;  // shared by reference; may be null in tests
  // Why no history database could be opened, when that is so.
  const std::optional<std::string>& history_error() const { return store.history_error(); }

  // Shared flags, no lock.
  const SharedFlag panel_pinned;  // the panel stays up when another application takes the focus
  const SharedFlag paused;        // hotkeys and quick translation are paused

  // The settings in force behind "设置锁不应中毒", with settings.json's folder and the order
  // of applied records' follow-up work.
  SettingsState settings;
  PoisonableMutex<Stats> stats;          // "统计锁不应中毒"
  HistoryStore store;                    // "存储锁不应中毒"; no connection when none opened
  RequestRegistry requests;              // "请求登记锁不应中毒"
  // The running speech behind "朗读锁不应中毒"; dropping it stops a speech still running
  // (unless its lock is poisoned: then nothing is touched).
  platform::SpeechState speech;
  PoisonableMutex<std::vector<Glossary>> glossaries;  // "术语表锁不应中毒"
  // The decimal pid of the application that owns the visible panel.
  PoisonableMutex<std::optional<std::string>> panel_owner;     // "浮窗归属锁不应中毒"
  // The decimal pid of the application the compose window writes back into.
  PoisonableMutex<std::optional<std::string>> compose_target;  // "撰写窗目标锁不应中毒"
  // Settings key names of the hotkeys that could not be registered.
  PoisonableMutex<std::vector<std::string>> hotkey_failures;   // "快捷键失败锁不应中毒"
  // While a page records a hotkey: when the recording ends on its own.
  PoisonableMutex<std::optional<std::chrono::steady_clock::time_point>> hotkey_recording;  // "录键锁不应中毒"
};

// The builder of set-up: `settings` receives a copy of the loaded record (set-up goes on using
// its own), `stats` and `glossaries` copies of theirs; every other member starts empty, the
// flags false.
std::shared_ptr<AppState> build_app_state(const std::filesystem::path& config_dir,
                                          const StoredRecords& loaded,
                                          std::shared_ptr<core::HttpClient> http_client,
                                          PreparedHistory history);

}  // namespace kivo::desktop
