// Two quick taps of one modifier key: the detector, the listener thread that feeds it, and the
// bound action on the main thread.
#include "kivo/desktop/hotkeys/double_tap.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/platform/error.hpp"

namespace kivo::desktop {
namespace {

constexpr std::string_view kListenerEndedEarly = "修饰键监听线程意外退出";

// Yields 0 when the later time lies before the earlier one: since(5, 8) is 0, where plain unsigned
// subtraction would wrap to a huge number and fail every limit.
std::uint64_t since(std::uint64_t later, std::uint64_t earlier) { return later < earlier ? 0 : later - earlier; }

}  // namespace

// The low byte of the code is the kind, 0 for a press and 1 for a release; bit 8 and bits 16 to 23
// identify the key. So 0x020101 is a release of the key made of 1 and 2. A double tap is reported
// on the release of the second tap.
std::optional<TapKey> DoubleTapDetector::feed(std::uint32_t code, std::uint64_t t) {
  const std::uint8_t kind = code & 0xff;
  const TapKey key{static_cast<std::uint8_t>((code >> 8) & 1), static_cast<std::uint8_t>((code >> 16) & 0xff)};
  if (kind == 0) {
    const bool is_held = std::find(held_.begin(), held_.end(), key) != held_.end();
    if (is_held) return std::nullopt;  // a repeated press
    if (!held_.empty()) {
      // Another modifier is down: a chord, no tap.
      pending_press_.reset();
      first_tap_.reset();
    } else {
      // A tap of another key in between ends the sequence, and left and right of one modifier
      // count as different keys.
      if (first_tap_ && !(first_tap_->key == key)) first_tap_.reset();
      pending_press_ = Timed{key, t};
    }
    // Keys of a chord are recorded too, so no new tap can begin until all of them are released.
    held_.push_back(key);
    return std::nullopt;
  }
  if (kind == 1) {
    std::erase(held_, key);
    // Taking the pending press out lets it count for one release at most.
    const std::optional<Timed> press = std::exchange(pending_press_, std::nullopt);
    if (press && press->key == key && since(t, press->ms) <= kTapMaxMs) {
      // The gap runs from the first tap's release to the second press. With taps at 0 to 80 and
      // 200 to 260, it is 120. Clearing the first tap afterwards makes a third tap start a new
      // sequence.
      if (first_tap_ && first_tap_->key == key && since(press->ms, first_tap_->ms) <= kDoubleTapGapMs) {
        first_tap_.reset();
        return key;
      }
      // A tap that comes too late for the previous one becomes the first of a new pair.
      first_tap_ = Timed{key, t};
    } else {
      first_tap_.reset();
    }
    return std::nullopt;
  }
  // Any other kind of event breaks the sequence but leaves the held keys as they are.
  pending_press_.reset();
  first_tap_.reset();
  return std::nullopt;
}

// The first match in list order wins, and side 2 accepts either side. The binding is returned by
// value, so it stays usable after the caller lets go of the list's lock.
std::optional<DoubleTapBinding> binding_for(const std::vector<DoubleTapBinding>& bindings, TapKey key) {
  for (const DoubleTapBinding& b : bindings) {
    if (b.modifier == key.modifier && (b.side == 2 || b.side == key.side)) return b;
  }
  return std::nullopt;
}

void on_modifier_transition(ModifierListener& listener, std::uint32_t code) {
  const std::uint64_t t = listener.now_ms();
  const std::optional<TapKey> tapped = listener.detector.lock()->feed(code, t);
  if (!tapped) return;
  std::optional<DoubleTapBinding> binding;
  {
    // The scope drops the state handle and the bindings lock before anything is posted. If this
    // handle is the last one, the state's destructor runs on this listener thread, the case in
    // which stop_and_join detaches.
    auto taps = listener.app.managed().find<DoubleTapState>();
    if (!taps) return;
    binding = binding_for(*taps->bindings.lock(), *tapped);
  }
  if (!binding) return;
  listener.app.shell().post_to_main(
      [app = listener.app, action = binding->action] { double_tap_action_on_main(app, action); });
}

// The suspension is checked when the action runs, so a pause that begins after the tap but before
// the main thread gets here still holds it back.
void double_tap_action_on_main(const AppHandle& app, HotkeyAction action) {
  if (!hotkeys_suspended(app)) action(app);
}

// Keeps the listener lock until the thread has answered, so concurrent starts cannot create two
// threads and a stop waits for the outcome. Calling it again once started succeeds without doing
// anything.
kivo::Result<void, std::string> start_modifier_listener(const AppHandle& app) {
  DoubleTapState& taps = app.managed().get<DoubleTapState>();
  auto running = taps.listener.lock();
  if (running->started) return {};
  if (running->ended) return kivo::unexpected(std::string("程序正在退出"));
  if (!app.managed().find<AppState>()) return kivo::unexpected(std::string("客户端还没初始化完"));

  const auto start = std::chrono::steady_clock::now();
  auto listener = std::make_shared<ModifierListener>(app, [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  });
  std::shared_ptr<platform::ModifierEventTap> tap;
  try {
    tap = taps.make_tap();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo: %s\n", e.what());
  }
  if (!tap) return kivo::unexpected(std::string(kListenerEndedEarly));
  // Only the thread holds the promise: a thread that ends without reporting its start drops
  // it, which breaks it and answers the wait below.
  std::promise<kivo::Result<void, platform::PlatformError>> promise;
  auto answer = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread([listener, tap, promise = std::move(promise)]() mutable {
      pthread_setname_np(pthread_self(), "kivo-modifier-tap");
      bool sent = false;
      try {
        platform::run_modifier_tap_loop(
            *tap, [listener](std::uint32_t code) { on_modifier_transition(*listener, code); },
            [&](kivo::Result<void, platform::PlatformError> r) {
              // Only the first report is passed on, since setting a promise twice throws.
              if (std::exchange(sent, true)) return;
              promise.set_value(std::move(r));
            });
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s\n", e.what());
      }
      if (!sent) promise = decltype(promise)();  // broken now, not only when the thread's captures go
    });
  } catch (const std::system_error& e) {
    return kivo::unexpected("无法启动修饰键监听线程：" + std::string(e.what()));
  }
  kivo::Result<void, platform::PlatformError> outcome;
  try {
    outcome = answer.get();
  } catch (const std::future_error&) {
    thread.join();
    return kivo::unexpected(std::string(kListenerEndedEarly));
  }
  if (!outcome) {
    thread.join();  // a refused tap returns from its run at once
    if (outcome.error().kind == platform::PlatformError::Kind::PermissionRequired)
      return kivo::unexpected(std::string("缺少「辅助功能」或「输入监控」权限"));
    return kivo::unexpected(platform::platform_error_display(outcome.error()));
  }
  // Recorded only after a successful start, so a failed one leaves nothing behind and a later
  // registration can try again.
  running->started = true;
  running->tap = std::move(tap);
  running->thread = std::move(thread);
  return {};
}

namespace {

// The stop must come before the join, which would otherwise wait on a loop still running. After a
// join the thread is no longer joinable, so the destructor can come through here again after
// stop_modifier_listener.
void stop_and_join(ModifierListenerThread& running) {
  if (running.tap) running.tap->stop();
  if (!running.thread.joinable()) return;
  if (running.thread.get_id() == std::this_thread::get_id()) {
    running.thread.detach();  // the listener let go of the last handle: it is ending anyway
  } else {
    running.thread.join();
  }
}

}  // namespace

void stop_modifier_listener(DoubleTapState& taps) {
  auto running = taps.listener.lock();
  // Set under the same lock that start_modifier_listener takes, so a start that comes later is
  // refused.
  running->ended = true;
  stop_and_join(*running);
}

DoubleTapState::~DoubleTapState() { stop_and_join(*listener.lock_ignoring_poison()); }

}  // namespace kivo::desktop
