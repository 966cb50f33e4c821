#pragma once
// The one-time set-up of the running program, on the main thread before the event loop
// delivers anything: the stored files, the HTTP client, the history store, AppState, the three
// kept windows, the status item, the hotkeys and the background threads.
//
// Stages that belong to the status item, the hotkeys and the update flow are hooks their own
// code fills; an empty hook is skipped.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo/core/limits.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/desktop/windows/openers.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

struct SetupHooks {
  // The status menu, its update entry (registered as UpdateMenu) and the status item with the
  // icon for the loaded trayIconStyle. An error ends the start.
  std::function<kivo::Result<void, std::string>(const AppHandle&, const Settings&)> status_item;
  // Binds the seven hotkeys and the double taps of the loaded settings; failures are recorded,
  // never fatal.
  std::function<void(const AppHandle&, const Settings&)> register_hotkeys;
  // Spawns the automatic update check on the task pool.
  std::function<void(const AppHandle&)> auto_update_check;
  // What an applied settings record asks of the desktop, on the main thread: the hotkeys bound
  // again, and the status item's icon.
  std::function<void(const AppHandle&, const Settings&)> reregister_hotkeys;
  // While a page records a new key combination, on the main thread: every shortcut unbound.
  std::function<void(const AppHandle&)> begin_hotkey_recording;
  std::function<void(const AppHandle&, std::string_view style, bool template_image)> update_tray_icon;
};

// The background threads of set-up. The program keeps the defaults: the threads are detached
// and the watcher never stops. Tests shorten the delays and keep the threads to stop and join.
struct SetupThreads {
  std::chrono::milliseconds panel_watch = kPanelWatchInterval;
  std::chrono::milliseconds onboarding = kOnboardingDelay;
  const std::atomic<bool>* stop_watcher = nullptr;  // none: never
  std::vector<std::thread>* keep = nullptr;         // none: detached
  bool* guide_started = nullptr;                    // told whether the welcome guide's thread started
};

// The proxy of the settings' proxyMode and proxyUrl; a refused setting prints
// "kivo: 代理设置有问题，这次按「跟随系统」处理：{}" to `diagnostics` and gives the system proxy.
core::ProxyChoice startup_proxy_choice(const Settings& settings, std::FILE* diagnostics = stderr);

// The shared HTTP client with the user agent "kivo/0.1.21" and the proxy choice; the error is
// the display text of NetworkUnreachable ("网络不可达：代理地址不可用：{}" for a refused proxy).
kivo::Result<std::shared_ptr<core::HttpClient>, std::string> build_http_client(
    const core::ProxyChoice& proxy);

// The set-up steps in order, against the handle (whose managed states receive AppState and the
// settings follow-up). An error ends the start: "kivo 启动失败" and the error, status 101.
kivo::Result<void, std::string> setup_app(const AppHandle& app, const std::filesystem::path& config_dir,
                                          const SetupHooks& hooks, const SetupThreads& threads = {});

}  // namespace kivo::desktop
