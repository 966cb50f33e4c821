/*
 * Covers the life of the application state: building it from loaded records, locking its parts,
 * dropping it and registering it by type. The builder tests change the source records afterwards
 * to prove that the state holds copies. The lock tests make a holder fail and then expect the next
 * lock to end the process with a text of its own. The last tests look at what dropping the state
 * does to a running speech child, and at how ManagedStates answers before and after registration.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/platform/testing/sim_media.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using test_files::TempDir;

StoredRecords sample_records() {
  StoredRecords loaded{default_settings(), {}, {}};
  loaded.settings.model = "loaded-model";
  loaded.settings.selection_blacklist = {"secret-app"};
  loaded.stats.compare_picks["openai:gpt-4o"] = 3;
  Glossary g;
  g.id = "g1";
  g.name = "terms";
  loaded.glossaries.lists.push_back(g);
  return loaded;
}

TEST(AppStateBuilder, TakesCopiesOfTheLoadedRecordsAndStartsTheRestEmpty) {
  TempDir dir;
  StoredRecords loaded = sample_records();
  PreparedHistory history;
  history.history_error = "数据库打不开";
  auto state = build_app_state(dir.path(), loaded, nullptr, std::move(history));

  // Set-up goes on using its own record: changing it afterwards changes nothing in force.
  loaded.settings.model = "changed-later";
  // Clearing the list as well as changing the model shows that nested containers were copied too,
  // not just the plain fields.
  loaded.settings.selection_blacklist.clear();
  EXPECT_EQ(state->settings.settings.lock()->model, "loaded-model");
  EXPECT_EQ(state->settings.settings.lock()->selection_blacklist, std::vector<std::string>{"secret-app"});
  EXPECT_EQ(state->settings.config_folder, dir.path());
  EXPECT_EQ(state->config_dir, dir.path());
  EXPECT_EQ(state->stats.lock()->compare_picks.at("openai:gpt-4o"), 3u);
  ASSERT_EQ(state->glossaries.lock()->size(), 1u);
  EXPECT_EQ(state->glossaries.lock()->front().id, "g1");

  EXPECT_FALSE(state->store.is_open());
  EXPECT_EQ(state->history_error(), "数据库打不开");
  EXPECT_FALSE(state->panel_pinned->load());
  EXPECT_FALSE(state->paused->load());
  EXPECT_FALSE(state->requests.current("panel"));
  EXPECT_FALSE(*state->speech.child.lock());
  EXPECT_FALSE(*state->panel_owner.lock());
  EXPECT_FALSE(*state->compose_target.lock());
  EXPECT_TRUE(state->hotkey_failures.lock()->empty());
  EXPECT_FALSE(*state->hotkey_recording.lock());
  EXPECT_EQ(state->http_client, nullptr);

  // The flags are shared by reference: a closure keeps them apart from the state.
  SharedFlag pinned = state->panel_pinned;
  // The state goes first and the flag is used after it, so the flag's storage has to be kept alive
  // by the copy held here.
  state.reset();
  pinned->store(true);
  EXPECT_TRUE(pinned->load());
}

// Poisons the lock by failing while holding it.
template <typename Lock>
void poison(Lock& lock) {
  // The throw happens while guard is alive, so unwinding releases the lock with an exception in
  // flight, and that is what marks it poisoned. The catch keeps the failure local, so the caller
  // goes on and can try the lock again.
  try {
    auto guard = lock.lock();
    throw std::runtime_error("holder failed half-way");
  } catch (const std::runtime_error&) {
  }
}

template <typename Lock>
void poison_and_take(Lock& lock) {
  // The second lock() is the one expected to end the process; the test below fails if control
  // comes back from it.
  poison(lock);
  (void)lock.lock();
}

TEST(AppStateBuilder, EachLockEndsTheProgramWithItsOwnTextOnceAHolderFailed) {
  // The threadsafe style starts the test program afresh for a death test instead of going on in a
  // plain fork, which matters in a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  auto state = build_app_state(dir.path(), sample_records(), nullptr, {});
  AppState& s = *state;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"设置锁不应中毒", [&] { poison_and_take(s.settings.settings); }},
      {"统计锁不应中毒", [&] { poison_and_take(s.stats); }},
      {"术语表锁不应中毒", [&] { poison_and_take(s.glossaries); }},
      {"浮窗归属锁不应中毒", [&] { poison_and_take(s.panel_owner); }},
      {"撰写窗目标锁不应中毒", [&] { poison_and_take(s.compose_target); }},
      {"快捷键失败锁不应中毒", [&] { poison_and_take(s.hotkey_failures); }},
      {"录键锁不应中毒", [&] { poison_and_take(s.hotkey_recording); }},
      {"朗读锁不应中毒", [&] { poison_and_take(s.speech.child); }},
      {"存储锁不应中毒",
       [&] {
         // The store hands out its connection through a callback, so the failure has to be thrown
         // inside it. It is swallowed here so that the second locked() call is what ends the
         // process.
         try {
           s.store.locked([](SqliteConnection*) -> int { throw std::runtime_error("failed"); });
         } catch (const std::runtime_error&) {
         }
         s.store.locked([](SqliteConnection*) { return 0; });
       }},
  };
  // The statement runs in a child process, so the locks of the parent's state stay usable from one
  // case to the next. The anchors make the line the whole of the error output, and the exit code
  // must be 101.
  for (const auto& [text, poison] : cases)
    EXPECT_EXIT(poison(), ::testing::ExitedWithCode(101), "^kivo: " + text + "\n$") << text;
}

TEST(AppStateBuilder, DroppingTheStateStopsARunningSpeechUnlessItsLockIsPoisoned) {
  TempDir dir;
  platform::testing::SimProcessLauncher launcher;
  {
    // The inner scope drops the state before the checks, while the launcher outlives it and still
    // holds the records of its children.
    auto state = build_app_state(dir.path(), sample_records(), nullptr, {});
    *state->speech.child.lock() = *launcher.spawn({"espeak-ng", "--stdin"}, "text");
  }
  ASSERT_EQ(launcher.children.size(), 1u);
  EXPECT_TRUE(launcher.children[0]->killed);
  EXPECT_TRUE(launcher.children[0]->reaped);

  {
    auto state = build_app_state(dir.path(), sample_records(), nullptr, {});
    *state->speech.child.lock() = *launcher.spawn({"espeak-ng", "--stdin"}, "text");
    // With the lock poisoned, dropping the state must neither end the program nor touch the child,
    // so killed stays false.
    poison(state->speech.child);
  }
  ASSERT_EQ(launcher.children.size(), 2u);
  EXPECT_FALSE(launcher.children[1]->killed);
}

TEST(ManagedStates, KeepsTheFirstOfATypeAndLookingUpAMissingOneIsFatal) {
  TempDir dir;
  ManagedStates managed;
  EXPECT_EQ(managed.find<AppState>(), nullptr);
  try {
    managed.get<AppState>();
    // Reached if get() returns instead of throwing, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "looked up before registration";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("kivo::desktop::AppState"), std::string::npos) << e.what();
  }
  auto first = build_app_state(dir.path(), sample_records(), nullptr, {});
  auto second = build_app_state(dir.path(), sample_records(), nullptr, {});
  EXPECT_TRUE(managed.manage(first));
  // A second state of the same type is turned down by the return value, and references to the
  // first stay good.
  EXPECT_FALSE(managed.manage(second));
  EXPECT_EQ(&managed.get<AppState>(), first.get());
}

}  // namespace
}  // namespace kivo::desktop
