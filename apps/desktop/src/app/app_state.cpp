// AppState: its members at set-up.

#include "kivo/desktop/app/app_state.hpp"

#include <utility>

namespace kivo::desktop {
namespace {

// Picks the records a new AppState starts from: the caller's, or built-in defaults when the
// pointer is null. Both branches yield a reference, so the defaults are a function-local static,
// built once on first use, that outlives the call.
const StoredRecords& loaded_or_defaults(const StoredRecords* loaded) {
  static const StoredRecords defaults{default_settings(), {}, {}};
  return loaded != nullptr ? *loaded : defaults;
}

}  // namespace

// config_dir is copied from parts, not moved, because the settings initialiser reads it again. The
// records are reached through a const reference, so settings are cloned from them, while the HTTP
// client and history are moved out of parts.
AppState::AppState(AppStateParts parts)
    : config_dir(parts.config_dir),
      http_client(std::move(parts.http_client)),
      panel_pinned(std::make_shared<std::atomic<bool>>(false)),
      paused(std::make_shared<std::atomic<bool>>(false)),
      settings(parts.config_dir, clone_settings(loaded_or_defaults(parts.loaded).settings)),
      stats(std::string(kStatsLockPoisoned), loaded_or_defaults(parts.loaded).stats),
      store(std::move(parts.history)),
      glossaries(std::string(kGlossariesLockPoisoned), loaded_or_defaults(parts.loaded).glossaries.lists),
      panel_owner(std::string(kPanelOwnerLockPoisoned)),
      compose_target(std::string(kComposeTargetLockPoisoned)),
      hotkey_failures(std::string(kHotkeyFailuresLockPoisoned)),
      hotkey_recording(std::string(kHotkeyRecordingLockPoisoned)) {}

std::shared_ptr<AppState> build_app_state(const std::filesystem::path& config_dir,
                                          const StoredRecords& loaded,
                                          std::shared_ptr<core::HttpClient> http_client,
                                          PreparedHistory history) {
  // The address is never null here, so the fallback defaults don't apply on this path.
  return std::make_shared<AppState>(
      AppStateParts{config_dir, &loaded, std::move(http_client), std::move(history)});
}

}  // namespace kivo::desktop
