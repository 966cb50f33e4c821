// The end of the program headless: where the hotkey facility ends, the history database closed
// whether the work still running lets go of the application in time or not, the single-instance
// lock held until it is, the user's clipboard back from a replacement in the middle of its paste,
// and a restart into an update that ends the same way before the new program runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/app/quit.hpp"
#include "kivo/desktop/history/writes.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/startup/single_instance.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/platform/guarded_paste.hpp"
#include "kivo/platform/pending_restore.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;

// The threads a global-shortcut facility was used and ended on, kept past its end.
struct FacilityThreads {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> calls;
  void record(std::string what) {
    std::lock_guard lock(mutex);
    calls.emplace_back(std::move(what), std::this_thread::get_id());
  }
};

// Stands in for the X11 facility, which may be touched on the main thread only, its end included.
class ThreadRecordingShortcuts final : public GlobalShortcuts {
 public:
  explicit ThreadRecordingShortcuts(std::shared_ptr<FacilityThreads> threads) : threads_(std::move(threads)) {}
  ~ThreadRecordingShortcuts() override { threads_->record("end"); }
  kivo::Result<void, std::string> register_shortcut(const Shortcut&, std::function<void(KeyState)> handler) override {
    threads_->record("register");
    handlers_.push_back(std::move(handler));
    return {};
  }
  kivo::Result<void, std::string> unregister_all() override {
    threads_->record("unregister");
    handlers_.clear();
    return {};
  }

 private:
  std::shared_ptr<FacilityThreads> threads_;
  std::vector<std::function<void(KeyState)>> handlers_;
};

// What a guarded paste on the pool gave.
using PasteOutcome = std::promise<kivo::Result<platform::ReplaceSeen, platform::PlatformError>>;

// A test application whose handle the quit takes over; the test thread is its main thread.
struct QuittingApp {
  explicit QuittingApp(const std::filesystem::path& dir, std::shared_ptr<FacilityThreads> threads = nullptr)
      : app(dir, settings(), with_history()) {
    if (threads) app.handle.managed().manage<GlobalShortcuts>(std::make_shared<ThreadRecordingShortcuts>(threads));
    app.handle.managed().manage(std::make_shared<DoubleTapState>([] { return nullptr; }));
    register_hotkeys(app.handle, settings());
    record_usage(app.state->store, "openai", "gpt-4o-mini", {}, std::nullopt);
  }
  static testing::TestAppParts with_history() {
    testing::TestAppParts parts;
    parts.open_history = true;
    return parts;
  }
  // Shortcut texts only: no double-tap listener.
  static Settings settings() {
    Settings s = default_settings();
    s.selection_hotkey = "Alt+1";
    s.silent_replace_hotkey = "Alt+2";
    return s;
  }
  // Work on the pool that holds the application for a while, as a guarded paste does.
  void hold_for(std::chrono::milliseconds time) {
    app.pool->spawn([handle = app.handle, time] { std::this_thread::sleep_for(time); });
  }
  // A replacement by a guarded paste over the selection of the application in front, on the pool
  // as the translation runs it; its outcome comes through `outcome`.
  void replace_by_paste(PasteOutcome& outcome) {
    app.pool->spawn([handle = app.handle, this, &outcome] {
      outcome.set_value(platform::paste_over_selection(app.desktop.desktop(), "The cat sat.", "猫坐着。"));
    });
  }
  // Puts the user's clipboard contents and an application with a selection in place.
  platform::testing::SimApp& users_desktop() {
    app.desktop.pasteboard.set_items({platform::testing::text_item("the user's")});
    return app.desktop.add_app(platform::testing::SimApp{
        .pid = 300, .field = platform::testing::SimField{.selected_text = platform::AttributeValue("The cat sat.")}});
  }
  void quit(std::chrono::milliseconds limit, std::function<void(QuitWiring&)> more_wiring = {},
            std::chrono::milliseconds paste_limit = 2s) {
    AppHandle last = std::move(app.handle);
    app.state.reset();
    QuitWiring wiring;
    wiring.serve_main = [this] {
      app.shell->run_posted();
      std::this_thread::sleep_for(5ms);
    };
    wiring.limit = limit;
    wiring.paste_limit = paste_limit;
    if (more_wiring) more_wiring(wiring);
    end_application(std::move(last), std::move(wiring));
  }
  testing::TestApp app;
};

TEST(Quit, TheHotkeyFacilityIsUsedAndEndedOnTheMainThreadAndTheDatabaseIsClosed) {
  test_files::TempDir dir;
  auto threads = std::make_shared<FacilityThreads>();
  {
    QuittingApp quitting(dir.path(), threads);
    // The application is let go last on a pool worker.
    quitting.hold_for(300ms);
    // A limit the hold never reaches, however loaded the machine: the other test passes it.
    quitting.quit(60s);
    EXPECT_TRUE(std::filesystem::exists(dir / "history.db"));
    EXPECT_FALSE(std::filesystem::exists(dir / "history.db-wal"));
  }
  const auto main = std::this_thread::get_id();
  ASSERT_FALSE(threads->calls.empty());
  EXPECT_EQ(threads->calls.back().first, "end");
  for (const auto& [what, thread] : threads->calls) EXPECT_EQ(thread, main) << what;
}

TEST(Quit, WorkHoldingTheApplicationPastTheLimitEndsTheProgramWithTheDatabaseClosed) {
  // Forked where it stands, so the ended program's folder is the test's.
  GTEST_FLAG_SET(death_test_style, "fast");
  test_files::TempDir dir;
  EXPECT_EXIT(
      {
        QuittingApp quitting(dir.path());
        quitting.hold_for(3s);
        quitting.quit(300ms);
      },
      ::testing::ExitedWithCode(0), "退出时应用状态仍被占用");
  EXPECT_TRUE(std::filesystem::exists(dir / "history.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "history.db-wal"));
}

// A start while kivo quits must not open the history database that kivo still writes: the
// single-instance lock is let go only once the state has ended and the database is closed.
TEST(Quit, TheInstanceLockIsHeldUntilTheDatabaseIsClosed) {
  test_files::TempDir dir;
  std::filesystem::create_directories(dir / "run");
  const auto paths = instance_paths((dir / "run").string(), dir.path());
  auto claim = claim_single_instance(paths);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(claim));
  auto guard = std::move(std::get<std::unique_ptr<InstanceGuard>>(claim));
  guard->answer_quitting();  // as main does when the main loop has ended

  std::atomic<bool> quitting{false};
  std::optional<InstanceClaim> during_quit;
  std::weak_ptr<AppState> state;
  bool state_ended_at_release = false, database_closed_at_release = false;
  {
    QuittingApp running(dir.path());
    state = running.app.state;
    // Work that still holds the application when the quit begins tries a start of its own.
    running.app.pool->spawn([handle = running.app.handle, &quitting, &during_quit, paths] {
      while (!quitting) std::this_thread::sleep_for(5ms);
      during_quit = claim_single_instance(paths, 30s, 0ms);
    });
    // A limit no busy machine reaches: the quit must not end the test's process.
    running.quit(120s, [&](QuitWiring& wiring) {
      wiring.quitting = &quitting;
      wiring.release_instance = [&] {
        state_ended_at_release = state.expired();
        database_closed_at_release = !std::filesystem::exists(dir / "history.db-wal");
        guard.reset();
      };
    });
  }
  ASSERT_TRUE(during_quit.has_value());
  const auto* refused = std::get_if<AlreadyRunning>(&*during_quit);
  EXPECT_TRUE(refused != nullptr && refused->why == "它正在退出，请稍后再启动");
  EXPECT_TRUE(state_ended_at_release);
  EXPECT_TRUE(database_closed_at_release);
  EXPECT_EQ(guard, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(claim_single_instance(paths)));
}

// Holds the calling thread (a paste on the simulated desktop, whose waits take no time of their
// own) until `done` or a limit far past any quit's.
void hold_until(const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + 30s; !done() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
}

// A quit while a replacement waits to post its paste key: the user's clipboard goes back at once,
// without waiting for the paste (which holds the pasteboard lock meanwhile), and no key follows.
TEST(Quit, AReplacementBeforeItsKeyGivesTheUsersClipboardBackAtOnceAndPastesNothing) {
  test_files::TempDir dir;
  QuittingApp quitting(dir.path());
  platform::testing::SimDesktop& sim = quitting.app.desktop;
  auto& target = quitting.users_desktop();
  std::atomic<bool> waiting{false};
  // In the paste's wait before the key.
  sim.clock.schedule_in(30ms, [&] {
    waiting = true;
    hold_until([&] { return sim.pasteboard.pending_restore().settled(); });
  });
  PasteOutcome outcome;
  auto pasted = outcome.get_future();
  quitting.replace_by_paste(outcome);
  hold_until([&] { return waiting.load(); });
  ASSERT_TRUE(waiting);

  quitting.quit(60s);
  const auto result = pasted.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), platform::PlatformError::other(platform::kQuittingRefusal));
  EXPECT_EQ(sim.pasteboard.items, std::vector<platform::PasteboardItem>{platform::testing::text_item("the user's")});
  EXPECT_EQ(sim.pasteboard.count_of("replace_own"), 1u);
  EXPECT_TRUE(sim.posted.empty());
  EXPECT_TRUE(target.pasted.empty());
}

// A restart into an update ends as a quit does before the new program runs: a replacement in
// flight gives the user's clipboard back, the history database is closed, the user's contents go
// to the clipboard manager, and only then is the instance lock let go and the new program run.
// Each step says so on the standard error, in the order it came.
TEST(Quit, ARestartIntoAnUpdateEndsAsAQuitBeforeTheNewProgramRuns) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test_files::TempDir dir;
  const auto database_is = [wal = dir / "history.db-wal"] {
    return std::filesystem::exists(wal) ? "open" : "closed";
  };
  EXPECT_EXIT(
      {
        QuittingApp quitting(dir.path());
        platform::testing::SimDesktop& sim = quitting.app.desktop;
        quitting.users_desktop();
        sim.pasteboard.on_hand_over = [&](const std::vector<platform::PasteboardItem>& items) {
          const std::string text = items.empty() || items[0].empty() ? "nothing" : items[0][0].data;
          std::fprintf(stderr, "handed over: %s, the database %s\n", text.c_str(), database_is());
        };
        // In the paste's wait before its key.
        std::atomic<bool> waiting{false};
        sim.clock.schedule_in(30ms, [&] {
          waiting = true;
          hold_until([&] { return sim.pasteboard.pending_restore().settled(); });
        });
        PasteOutcome outcome;
        quitting.replace_by_paste(outcome);
        hold_until([&] { return waiting.load(); });
        quitting.quit(60s, [&](QuitWiring& wiring) {
          wiring.release_instance = [&] {
            std::fprintf(stderr, "the lock let go, the database %s, the clipboard %s\n", database_is(),
                         sim.pasteboard.count_of("hand_over") > 0 ? "handed over" : "still ours");
          };
          wiring.restart = ProcessImage{"/bin/sh", {"sh", "-c", "echo the new program runs >&2"}};
        });
      },
      ::testing::ExitedWithCode(0),
      "handed over: the user's, the database closed\n"
      ".*the lock let go, the database closed, the clipboard handed over\n"
      ".*the new program runs");
}

// The paste's key is out and the paste waits for the application when the quit gives up on it:
// the user's clipboard is put back and handed to the clipboard manager before the program ends.
TEST(Quit, AReplacementHoldingTheApplicationPastTheLimitLeavesTheUsersClipboardWithTheManager) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test_files::TempDir dir;
  EXPECT_EXIT(
      {
        QuittingApp quitting(dir.path());
        platform::testing::SimDesktop& sim = quitting.app.desktop;
        auto& target = quitting.users_desktop();
        target.takes_paste = false;
        sim.pasteboard.on_hand_over = [](const std::vector<platform::PasteboardItem>& items) {
          const std::string text = items.empty() || items[0].empty() ? "nothing" : items[0][0].data;
          std::fprintf(stderr, "handed over: %s\n", text.c_str());
        };
        std::atomic<bool> waiting{false};
        // In the paste's wait for the application to fetch, which never ends.
        sim.clock.schedule_in(platform::kPasteQuietBeforeChecks * platform::kPasteFetchInterval + 70ms, [&] {
          waiting = true;
          hold_until([] { return false; });
        });
        PasteOutcome outcome;
        quitting.replace_by_paste(outcome);
        hold_until([&] { return waiting.load(); });
        quitting.quit(300ms, {}, 100ms);
      },
      ::testing::ExitedWithCode(0), "handed over: the user's");
}

}  // namespace
}  // namespace kivo::desktop
