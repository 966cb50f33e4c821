// The end of the program: everything lets go of the application state, which ends on main's side,
// and a restart runs the new program once it has.
#include "kivo/desktop/app/quit.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/runs/registry.hpp"
#include "kivo/platform/pending_restore.hpp"

namespace kivo::desktop {
namespace {

// A restart's last step, once everything is let go: the new program takes this process's place.
// Nothing let go can be taken back, so when it cannot start this program ends, saying why.
[[noreturn]] void restart_now(const ProcessImage& image) {
  const std::string why = restart_process(image, {});
  std::fprintf(stderr, "kivo: 无法重启到新版本：%s\n", why.c_str());
  std::fflush(nullptr);
  ::_exit(1);
}

// Waits a while to be the application state's last holder (tasks and action threads finish and
// let it go), so that its end runs here. Let go last on another thread, it could still be
// closing the database when main returns. One that holds on past the limit still runs, with
// references into what main owns: the process ends here instead of returning into main's
// destructors.
// The clipboard is handed over too: without the destructors nobody would, and the clipboard would
// empty as the process goes. A restart still runs the new program, in place of that end.
void let_the_state_go(std::shared_ptr<AppState> state, std::chrono::milliseconds limit,
                      platform::Pasteboard& board, const std::optional<ProcessImage>& restart) {
  if (!state) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (state.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (state.use_count() > 1) {
    std::fprintf(stderr, "kivo: 退出时应用状态仍被占用，直接停止朗读、关闭历史数据库并结束\n");
    platform::stop_speech(state->speech);
    state->store.close();
    board.pending_restore().restore_at_quit(std::chrono::milliseconds(0));
    board.hand_over();
    if (restart) restart_now(*restart);
    std::fflush(nullptr);
    ::_exit(0);
  }
  state.reset();
}

}  // namespace

void end_application(AppHandle app, QuitWiring wiring) {
  unbind_hotkeys_for_quit(app);
  if (wiring.quitting) *wiring.quitting = true;
  std::shared_ptr<AppState> state = app.managed().find<AppState>();
  if (state) {
    for (auto label : {kPanelLabel, kComposeLabel, kCompareLabel}) state->requests.cancel_request(label);
  }
  // Lives in main, past the handle.
  platform::Pasteboard& board = app.desktop().pasteboard;
  // A thread or task may be waiting for the main thread: keep serving it meanwhile.
  std::atomic<bool> done{false};
  std::thread ender([&, last = std::optional<AppHandle>(std::move(app)), state = std::move(state)]() mutable {
    board.pending_restore().restore_at_quit(wiring.paste_limit);
    if (wiring.threads) {
      for (auto& t : *wiring.threads) t.join();
    }
    last.reset();
    let_the_state_go(std::move(state), wiring.limit, board, wiring.restart);
    // Here, not in the pasteboard's end: a restart's new program takes the process's place
    // without it, and the lock goes only once the clipboard is safe.
    board.hand_over();
    done = true;
    if (wiring.wake_main) wiring.wake_main();
  });
  while (!done) wiring.serve_main();
  ender.join();
  if (wiring.release_instance) wiring.release_instance();
  if (wiring.restart) restart_now(*wiring.restart);
}

}  // namespace kivo::desktop
