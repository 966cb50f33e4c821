// The hotkeys headless: shortcut texts, double-tap texts, registration over a fake facility with
// its failures and fallbacks, the gate of the actions, binding again, and the double-tap
// detector on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/desktop_commands.hpp"
#include "kivo/desktop/hotkeys/double_tap.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using platform::KeySide;
using platform::ModifierKind;
using platform::TransitionKind;

// Stands in for the system's shortcut facility and remembers what is bound. bound and handlers
// grow and shrink together, so index i of one belongs to index i of the other. Keeping the
// handlers alive matters for the quit test, because they hold the application as real
// registrations would.
class FakeShortcuts final : public GlobalShortcuts {
 public:
  kivo::Result<void, std::string> register_shortcut(const Shortcut& s, std::function<void(KeyState)> handler) override {
    // A refused shortcut is not added to bound, so tests can count the ones that succeeded. The
    // default value of refuse matches none of the shortcuts these tests bind.
    if (refuse == s) return kivo::unexpected("held by another client");
    bound.push_back(s);
    handlers.push_back(std::move(handler));
    return {};
  }
  kivo::Result<void, std::string> unregister_all() override {
    // Counts calls, not removed shortcuts, so a test can tell binding again from a first
    // registration.
    ++unregisters;
    bound.clear();
    handlers.clear();
    return {};
  }
  Shortcut refuse;
  std::vector<Shortcut> bound;
  std::vector<std::function<void(KeyState)>> handlers;
  int unregisters = 0;
};

// A tap as the tests need it: it reports its start and ends (a real one runs until stopped),
// runs until stopped, throws, or ends without reporting.
enum class TapRun { ReportAndEnd, ReportAndRun, Throw, EndSilently };

class FakeTap final : public platform::ModifierEventTap {
 public:
  FakeTap(kivo::Result<void, platform::PlatformError> start, TapRun how) : start_(std::move(start)), how_(how) {}
  // Runs on the listener's thread. The started callback is how that thread tells the waiting
  // caller whether the tap works, and the four TapRun values cover the ways that report can come
  // or fail to come.
  void run(const std::function<void(Result<void, platform::PlatformError>)>& started,
           const std::function<void(const platform::TapEvent&)>&) override {
    if (how_ == TapRun::Throw) throw std::runtime_error("the tap failed");
    if (how_ == TapRun::EndSilently) return;
    started(start_);
    // A tap whose start failed returns at once even when told to keep running, so no thread is
    // left waiting for a stop.
    if (how_ != TapRun::ReportAndRun || !start_) return;
    std::unique_lock lock(mutex_);
    // The predicate covers a stop() that arrives before this wait begins: stopped_ is already true
    // then, and run returns without needing the notification.
    stopped_changed_.wait(lock, [this] { return stopped_; });
  }
  void reenable() override {}
  void stop() override {
    // The flag changes under the mutex that run waits with, so the change cannot fall between its
    // check of the flag and its going to sleep.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopped_changed_.notify_all();
  }

 private:
  kivo::Result<void, platform::PlatformError> start_;
  TapRun how_;
  std::mutex mutex_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;
};

// Global because count_action receives nothing but the handle. The fixture's constructor sets it
// back to zero, so counts do not carry over between tests.
std::atomic<int> fired{0};
void count_action(const AppHandle&) { ++fired; }

// Keys are named by their XKB position, not by the character typed: AC01 is the A key of a US
// layout, AD09 the O key and AE03 the 3 key.
Shortcut sc(std::uint8_t modifiers, const char* key) { return Shortcut{modifiers, key, ""}; }

TEST(ShortcutText, ParsesThePagesFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<Shortcut> expected;
  };
  const auto alt = kShortcutAlt, shift = kShortcutShift, super = kShortcutSuper, ctrl = kShortcutControl;
  // Modifier words have synonyms and ignore case: Option is Alt, Cmd and Command are Super, and
  // CmdOrCtrl means Control here. The digit row starts at 1, so 0 is its tenth key, AE10. Function
  // keys may stand without a modifier, but only F1 to F12 exist, hence the refusals of F0 and F13.
  // The double-tap text "Ctrl Ctrl" must be refused too, as it belongs to the other parser.
  const std::vector<Case> cases = {
      {"Alt+Cmd+A", sc(alt | super, "AC01")},
      {"alt+shift+o", sc(alt | shift, "AD09")},
      {"Option+Command+P", sc(alt | super, "AD10")},
      {"Control+Super+Space", sc(ctrl | super, "SPCE")},
      {"CmdOrCtrl+K", sc(ctrl, "AC08")},
      {"Ctrl+Shift+3", sc(ctrl | shift, "AE03")},
      {"Alt+0", sc(alt, "AE10")},
      {"Alt+BracketLeft", sc(alt, "AD11")},
      {"Ctrl+ArrowRight", sc(ctrl, "RGHT")},
      {"Alt+Backquote", sc(alt, "TLDE")},
      {"F6", sc(0, "FK06")},
      {"Shift+F12", sc(shift, "FK12")},
      {"A", std::nullopt},            // a typing key without a modifier
      {"Alt+Alt+D", std::nullopt},    // a repeated modifier
      {"Alt+", std::nullopt},
      {"Alt+D+E", std::nullopt},
      {"Hyper+D", std::nullopt},
      {"Alt+F13", std::nullopt},
      {"Alt+F0", std::nullopt},
      {"Alt+Escape", std::nullopt},
      {"", std::nullopt},
      {"Ctrl Ctrl", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_shortcut(c.text);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, *c.expected) << c.text;
  }
  // Writing a shortcut out gives one fixed spelling whatever was typed: cmd becomes Super and the
  // letter is upper case.
  EXPECT_EQ(shortcut_text(*parse_shortcut("alt+cmd+a")), "Alt+Super+A");
}

TEST(DoubleTapText, TwoEqualModifierWordsWithAnOptionalSide) {
  using Opt = std::optional<DoubleTapKey>;
  // The first number is the side (0 left, 1 right, 2 either) and the second the modifier (0
  // Control, 1 Alt, 2 Shift, 3 Command). "RightCmd RightCmd" is therefore {1, 3}. Both words must
  // name the same side and modifier, and a side alone names no key.
  const std::vector<std::pair<const char*, Opt>> cases = {
      {"Ctrl  \tctrl", DoubleTapKey{2, 0}},
      {" Alt Alt ", DoubleTapKey{2, 1}},
      {"RightCmd RightCmd", DoubleTapKey{1, 3}},
      {"LeftAlt leftalt", DoubleTapKey{0, 1}},
      {"super SUPER", DoubleTapKey{2, 3}},
      {"Shift\u3000Shift", DoubleTapKey{2, 2}},  // any Unicode white space
      {"Left Left", std::nullopt},
      {"LeftCtrl RightCtrl", std::nullopt},
      {"Ctrl Ctrl Ctrl", std::nullopt},
      {"Meta Meta", std::nullopt},
      {"Ctrl", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(double_tap_of(text), expected) << text;
}

// Gives each test an application with a fake shortcut facility and a fake tap factory among its
// managed objects. Tests steer them through refuse, tap_start_ and tap_run_, and read the results
// from bound, failures() and taps_made_.
class Hotkeys : public ::testing::Test {
 protected:
  Hotkeys() : app_(dir_.path()) {
    app_.handle.managed().manage<GlobalShortcuts>(shortcuts_);
    // The factory reads tap_start_ and tap_run_ at the time of each call, so a test can let one
    // start fail and the next succeed. taps_made_ thus counts the attempts to start the listener,
    // failed ones included.
    app_.handle.managed().manage(std::make_shared<DoubleTapState>([this] {
      ++taps_made_;
      return std::make_unique<FakeTap>(tap_start_, tap_run_);
    }));
    fired = 0;
  }
  // The bound handlers hold the application, which holds them: let go as quitting does.
  ~Hotkeys() override { unbind_hotkeys_for_quit(app_.handle); }
  const AppHandle& app() { return app_.handle; }
  AppState& state() { return app_.handle.state(); }
  std::vector<std::string> failures() { return *state().hotkey_failures.lock(); }

  // Declared before app_, which is built from its path; members are destroyed in reverse order, so
  // the folder also outlives the application.
  test_files::TempDir dir_;
  testing::TestApp app_;
  std::shared_ptr<FakeShortcuts> shortcuts_ = std::make_shared<FakeShortcuts>();
  kivo::Result<void, platform::PlatformError> tap_start_;
  TapRun tap_run_ = TapRun::ReportAndEnd;
  int taps_made_ = 0;
};

TEST_F(Hotkeys, DefaultsBindFiveShortcutsAndTwoDoubleTaps) {
  Settings s = default_settings();
  s.speak_hotkey = "  ";                 // blank: the fallback
  s.compare_hotkey = "Alt+Nonsense";     // unparsable: the fallback, silently
  register_hotkeys(app(), s);
  const auto alt = kShortcutAlt, shift = kShortcutShift, super = kShortcutSuper;
  // Binding follows a fixed order of settings. compareHotkey is the second entry and falls back to
  // Alt+P; speakHotkey is the last and falls back to Alt and AD04, the R key.
  EXPECT_EQ(shortcuts_->bound, (std::vector<Shortcut>{sc(alt | super, "AC01"), sc(alt, "AD10"), sc(alt | super, "AD09"),
                                                      sc(alt | shift, "AD09"), sc(alt, "AD04")}));
  // Copies the list and lets go of the lock at the end of the statement, so it is not held during
  // the checks or the later registration.
  auto bindings = *app().managed().get<DoubleTapState>().bindings.lock();
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].key, "selectionHotkey");
  EXPECT_EQ(bindings[1].key, "silentReplaceHotkey");
  EXPECT_EQ(bindings[1].modifier, 1);
  EXPECT_TRUE(failures().empty());
  // One tap serves both double-tap settings.
  EXPECT_EQ(taps_made_, 1);

  // Bound again: the listener is not started a second time.
  reregister_hotkeys_on_main(app(), s);
  EXPECT_EQ(taps_made_, 1);
  // Only binding again unregisters first and then sends the event to the pages; the first
  // registration did neither, so one of each is expected after both calls.
  EXPECT_EQ(shortcuts_->unregisters, 1);
  EXPECT_EQ(app_.shell->events_named("hotkeys://registered").size(), 1u);
  EXPECT_EQ(app_.shell->events_named("hotkeys://registered")[0].payload, "null");
}

TEST_F(Hotkeys, FailuresAreRecordedPerRowAndTheOthersStayBound) {
  shortcuts_->refuse = sc(kShortcutAlt, "AD10");  // compareHotkey's Alt+P
  // One failed tap start takes down every double-tap setting at once, which is why both of their
  // names are expected in the list.
  tap_start_ = kivo::unexpected(platform::PlatformError::other("no XInput"));
  ::testing::internal::CaptureStderr();
  register_hotkeys(app(), default_settings());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Refused shortcuts come first and the double-tap settings after them. The refusal does not end
  // the loop: four of the five shortcuts are still bound.
  EXPECT_EQ(failures(), (std::vector<std::string>{"compareHotkey", "selectionHotkey", "silentReplaceHotkey"}));
  EXPECT_EQ(shortcuts_->bound.size(), 4u);
  EXPECT_NE(err.find("kivo: compareHotkey 快捷键注册失败（可能已被其它应用占用）：held by another client\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("kivo: 连按快捷键不可用："), std::string::npos) << err;

  // The next registration describes itself only, and tries the listener again.
  shortcuts_->refuse = {};
  tap_start_ = {};
  (void)shortcuts_->unregister_all();
  // register_hotkeys does not unregister anything itself, so the fake was emptied first. The
  // failure list is replaced, not added to: old names would otherwise remain in it after this
  // successful run.
  register_hotkeys(app(), default_settings());
  EXPECT_TRUE(failures().empty());
  EXPECT_EQ(taps_made_, 2);
}

TEST_F(Hotkeys, TheAccessibilityCheckStartsAFailedListenerOnce) {
  shortcuts_->refuse = sc(kShortcutAlt, "AD10");  // compareHotkey's Alt+P
  tap_start_ = kivo::unexpected(platform::PlatformError::other("no XInput"));
  ::testing::internal::CaptureStderr();
  register_hotkeys(app(), default_settings());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(failures(), (std::vector<std::string>{"compareHotkey", "selectionHotkey", "silentReplaceHotkey"}));

  // Not trusted: only the answer, and no second try of the listener.
  app_.desktop.trusted = false;
  // The call does more than answer: when trust is present and the listener is missing, it tries to
  // start it. Without trust that step is left out, and the count of taps stays at 1.
  EXPECT_FALSE(accessibility_trusted(app()));
  EXPECT_EQ(taps_made_, 1);

  // Trusted while the listener still cannot start: the failures stay.
  app_.desktop.trusted = true;
  EXPECT_TRUE(accessibility_trusted(app()));
  // The second tap comes from the retry. As it fails, the list keeps all three names and no event
  // is sent.
  EXPECT_EQ(taps_made_, 2);
  EXPECT_EQ(failures().size(), 3u);
  EXPECT_TRUE(app_.shell->events_named("hotkeys://registered").empty());

  // It starts: the double-tap keys leave the list, the others keep their order, the pages hear.
  tap_start_ = {};
  EXPECT_TRUE(accessibility_trusted(app()));
  // compareHotkey stays because the retry concerns the listener alone and does not bind the
  // refused shortcut again.
  EXPECT_EQ(failures(), (std::vector<std::string>{"compareHotkey"}));
  EXPECT_EQ(app_.shell->events_named("hotkeys://registered").size(), 1u);
  EXPECT_TRUE(accessibility_trusted(app()));  // running: only the answer
  // Three in all: the registration, the failed retry and the successful one. The calls made
  // without trust and with the listener running add none.
  EXPECT_EQ(taps_made_, 3);
}

TEST_F(Hotkeys, AListenerThreadThatEndsWithoutReportingItsStartIsAnswered) {
  for (TapRun how : {TapRun::Throw, TapRun::EndSilently}) {
    tap_run_ = how;
    ::testing::internal::CaptureStderr();
    // The caller waits for the new thread to report its start. A thread that throws or returns
    // without reporting must still produce an answer, or this call would never return.
    auto started = start_modifier_listener(app());
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "修饰键监听线程意外退出");
    // A failed start must leave this flag false, since a listener marked as started would not be
    // tried again.
    EXPECT_FALSE(app().managed().get<DoubleTapState>().listener.lock()->started);
  }
  // The next call starts a new thread.
  tap_run_ = TapRun::ReportAndEnd;
  EXPECT_TRUE(start_modifier_listener(app()).ok());
  // Two failed attempts and one that succeeds, each with a tap of its own.
  EXPECT_EQ(taps_made_, 3);
}

// The shortcut handlers and the listener thread hold the handle while the handle's managed
// objects hold them: quit must undo that, or the application state outlives the program.
TEST(HotkeysAtQuit, LettingGoOfTheHotkeysLetsTheApplicationGo) {
  test_files::TempDir dir;
  auto app = std::make_unique<testing::TestApp>(dir.path());
  auto shortcuts = std::make_shared<FakeShortcuts>();
  auto taps = std::make_shared<DoubleTapState>([] {
    // This tap keeps running until stopped, so a live thread holds the handle when quitting begins
    // and has to be ended, not just forgotten.
    return std::make_unique<FakeTap>(kivo::Result<void, platform::PlatformError>(), TapRun::ReportAndRun);
  });
  app->handle.managed().manage<GlobalShortcuts>(shortcuts);
  app->handle.managed().manage(taps);
  // After the reset below, the test itself owns no reference. The weak pointer can then expire
  // only when the application and everything that holds its handle are gone.
  std::weak_ptr<DoubleTapState> managed_objects = taps;
  taps.reset();
  register_hotkeys(app->handle, default_settings());
  ASSERT_EQ(shortcuts->bound.size(), 5u);
  // lock() makes a temporary owner that dies with the statement. Keeping it in a variable would
  // hold the object alive and defeat the check at the end.
  ASSERT_TRUE(managed_objects.lock()->listener.lock()->started);

  unbind_hotkeys_for_quit(app->handle);
  EXPECT_TRUE(shortcuts->handlers.empty());
  // A binding still queued for the main thread binds nothing now.
  register_hotkeys(app->handle, default_settings());
  // Quitting is final: a registration that runs late must not create handlers, because they would
  // hold the application again.
  EXPECT_TRUE(shortcuts->handlers.empty());
  app.reset();
  EXPECT_TRUE(managed_objects.expired());
}

TEST_F(Hotkeys, TheAccessibilityCheckWithoutDoubleTapsStartsNothing) {
  Settings s = default_settings();
  // Ordinary shortcuts in the two settings that default to double taps leave no double-tap
  // binding. Neither the registration nor the trust check then has a reason to make a tap.
  s.selection_hotkey = "Alt+1";
  s.silent_replace_hotkey = "Alt+2";
  register_hotkeys(app(), s);
  EXPECT_TRUE(accessibility_trusted(app()));
  EXPECT_EQ(taps_made_, 0);
}

TEST_F(Hotkeys, AHeldShortcutFiresOnceAndSuspendedNothingRuns) {
  // The handler remembers whether its key is down. Only a press that follows a release runs the
  // action, so the three presses below count once.
  auto handler = hotkey_handler(app(), count_action);
  handler(KeyState::Pressed);
  handler(KeyState::Pressed);  // auto-repeat while held
  handler(KeyState::Pressed);
  EXPECT_EQ(fired, 1);
  handler(KeyState::Released);
  handler(KeyState::Pressed);
  EXPECT_EQ(fired, 2);
  handler(KeyState::Released);

  state().paused->store(true);
  // The press made while paused is dropped and not saved up: the count is still 2 after pausing
  // ends.
  handler(KeyState::Pressed);
  handler(KeyState::Released);
  EXPECT_EQ(fired, 2);
  state().paused->store(false);

  // Far enough ahead that the handler, which reads the real clock, is still inside the recording
  // when it is pressed below. hotkeys_suspended is given the time directly, so both sides of the
  // limit can be tested without waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  *state().hotkey_recording.lock() = deadline;
  EXPECT_TRUE(hotkeys_suspended(app(), deadline - std::chrono::milliseconds(1)));
  EXPECT_FALSE(hotkeys_suspended(app(), deadline));  // the deadline instant is live again
  handler(KeyState::Pressed);
  EXPECT_EQ(fired, 2);
  *state().hotkey_recording.lock() = std::nullopt;
  // Ends the press that was made during the recording; the next one then counts as a new press and
  // not as a repeat.
  handler(KeyState::Released);
  handler(KeyState::Pressed);
  EXPECT_EQ(fired, 3);
}

TEST_F(Hotkeys, RecordingUnregistersAndBindingAgainIsPostedToTheMainThread) {
  register_hotkeys(app(), default_settings());
  // Recording drops the bindings themselves, not just their actions, so the facility holds no
  // shortcut until they are bound again.
  begin_hotkey_recording_on_main(app());
  EXPECT_TRUE(shortcuts_->bound.empty());
  Settings s = default_settings();
  s.speak_hotkey = "Ctrl+Shift+S";
  // May be called away from the main thread, so it only queues the work. Nothing is bound until
  // run_posted plays the main thread's part.
  reregister_hotkeys(app(), s);
  EXPECT_TRUE(shortcuts_->bound.empty());  // only posted
  app_.shell->run_posted();
  ASSERT_EQ(shortcuts_->bound.size(), 5u);
  // speakHotkey is bound last, so the changed setting shows up at the end of the list: S is the
  // second key of its row, AC02.
  EXPECT_EQ(shortcuts_->bound.back(), sc(kShortcutControl | kShortcutShift, "AC02"));
  EXPECT_EQ(app_.shell->events_named("hotkeys://registered").size(), 1u);
}

// Reports of one key, as the tap sends them.
std::uint32_t press(KeySide side, ModifierKind m) { return platform::modifier_transition_code(TransitionKind::Press, side, m); }
std::uint32_t release(KeySide side, ModifierKind m) {
  return platform::modifier_transition_code(TransitionKind::Release, side, m);
}

TEST(DoubleTapDetector, TimingChordsAndOtherInput) {
  constexpr auto L = KeySide::Left, R = KeySide::Right;
  constexpr auto cmd = ModifierKind::Command, shift = ModifierKind::Shift;
  struct Step {
    std::uint32_t code;
    std::uint64_t ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int taps;
  };
  // Two limits are tested at their edge. A press may last up to 250 ms, and the next press may
  // follow the last release by up to 350 ms: released at 100 and pressed at 450 passes, pressed at
  // 451 does not. A tap that comes too late is kept as the first of a new pair, while a completed
  // pair is used up, so three taps fire once and four fire twice.
  const std::vector<Case> cases = {
      {"250 ms hold is a tap", {{press(L, cmd), 0}, {release(L, cmd), 250}, {press(L, cmd), 300}, {release(L, cmd), 310}}, 1},
      {"251 ms hold is not", {{press(L, cmd), 0}, {release(L, cmd), 251}, {press(L, cmd), 300}, {release(L, cmd), 310}}, 0},
      {"350 ms gap", {{press(L, cmd), 0}, {release(L, cmd), 100}, {press(L, cmd), 450}, {release(L, cmd), 500}}, 1},
      {"351 ms gap", {{press(L, cmd), 0}, {release(L, cmd), 100}, {press(L, cmd), 451}, {release(L, cmd), 500}}, 0},
      {"a late tap starts a new pair",
       {{press(L, cmd), 0}, {release(L, cmd), 100}, {press(L, cmd), 451}, {release(L, cmd), 500},
        {press(L, cmd), 600}, {release(L, cmd), 650}},
       1},
      {"left then right", {{press(L, cmd), 0}, {release(L, cmd), 50}, {press(R, cmd), 100}, {release(R, cmd), 150}}, 0},
      {"with Shift held",
       {{press(L, shift), 0}, {press(L, cmd), 10}, {release(L, cmd), 50}, {press(L, cmd), 100}, {release(L, cmd), 150},
        {release(L, shift), 200}},
       0},
      {"other input between",
       {{press(L, cmd), 0}, {release(L, cmd), 50}, {platform::kOtherInputCode, 80}, {press(L, cmd), 100},
        {release(L, cmd), 150}},
       0},
      {"three taps fire once",
       {{press(L, cmd), 0}, {release(L, cmd), 50}, {press(L, cmd), 100}, {release(L, cmd), 150}, {press(L, cmd), 200},
        {release(L, cmd), 250}},
       1},
      {"four taps fire twice",
       {{press(L, cmd), 0}, {release(L, cmd), 50}, {press(L, cmd), 100}, {release(L, cmd), 150}, {press(L, cmd), 200},
        {release(L, cmd), 250}, {press(L, cmd), 300}, {release(L, cmd), 350}},
       2},
      {"a repeated press is ignored",
       {{press(L, cmd), 0}, {press(L, cmd), 30}, {release(L, cmd), 50}, {press(L, cmd), 100}, {release(L, cmd), 150}},
       1},
  };
  for (const auto& c : cases) {
    // A new detector for each case, as it carries the earlier taps and held keys from one report
    // to the next.
    DoubleTapDetector detector;
    int taps = 0;
    // feed returns a value only on the report that completes a double tap, and has_value() adds it
    // as 0 or 1.
    for (const Step& s : c.steps) taps += detector.feed(s.code, s.ms).has_value();
    EXPECT_EQ(taps, c.taps) << c.name;
  }
}

TEST(DoubleTapBindings, FirstInTableOrderForTheKeyAndSide) {
  // The two numbers are the side and the modifier, in the same coding as DoubleTapKey. The first
  // two entries overlap on the left Control key, so their order decides.
  const std::vector<DoubleTapBinding> bindings = {
      {"selectionHotkey", count_action, 0, 0},     // left Control
      {"silentReplaceHotkey", count_action, 2, 0}, // either Control
      {"speakHotkey", count_action, 2, 3},         // either Command
  };
  // Left Control fits both of the first two entries and gets the earlier one. Right Control, on
  // the next line, fits only the entry for either side.
  EXPECT_EQ(binding_for(bindings, {0, 0})->key, "selectionHotkey");
  EXPECT_EQ(binding_for(bindings, {1, 0})->key, "silentReplaceHotkey");
  EXPECT_EQ(binding_for(bindings, {1, 3})->key, "speakHotkey");
  EXPECT_FALSE(binding_for(bindings, {0, 2}));
  // A binding for the left side must not answer for the right key, even when it is the only one
  // for that modifier.
  EXPECT_FALSE(binding_for({{"x", count_action, 0, 3}}, {1, 3}));
}

TEST_F(Hotkeys, ADoubleTapRunsItsActionOnTheMainThreadUnlessSuspended) {
  *app().managed().get<DoubleTapState>().bindings.lock() = {{"selectionHotkey", count_action, 2, 0}};
  std::uint64_t clock = 0;
  // The listener takes its time from this variable, so the gaps are exact and the test does not
  // sleep.
  ModifierListener listener(app(), [&clock] { return clock; });
  // Each press lasts 40 ms and the next follows 40 ms after the release, well within the limits.
  // The extra 1000 ms at the end put the next call beyond the 350 ms gap, so its first tap cannot
  // pair with the last one here.
  auto tap_twice = [&] {
    for (auto code : {press(KeySide::Right, ModifierKind::Control), release(KeySide::Right, ModifierKind::Control)}) {
      on_modifier_transition(listener, code);
      clock += 40;
    }
    for (auto code : {press(KeySide::Right, ModifierKind::Control), release(KeySide::Right, ModifierKind::Control)}) {
      on_modifier_transition(listener, code);
      clock += 40;
    }
    clock += 1000;
  };
  tap_twice();
  // The detection only queues the action. On a real system it happens on the listener's thread,
  // and actions belong on the main thread.
  EXPECT_EQ(fired, 0);  // posted, not run
  app_.shell->run_posted();
  EXPECT_EQ(fired, 1);

  state().paused->store(true);
  tap_twice();
  // Running the queue here matters: an action that was posted in spite of the pause would
  // otherwise go unnoticed.
  app_.shell->run_posted();
  EXPECT_EQ(fired, 1);
  state().paused->store(false);

  // No binding for Shift: nothing is posted.
  for (int i = 0; i < 2; ++i) {
    // The clock stands still in this loop, so holds and gaps are all 0 ms and the two taps do form
    // a pair. What stops it is the missing binding, not the timing.
    on_modifier_transition(listener, press(KeySide::Left, ModifierKind::Shift));
    on_modifier_transition(listener, release(KeySide::Left, ModifierKind::Shift));
  }
  EXPECT_EQ(app_.shell->posted_count(), 0u);
}

}  // namespace
}  // namespace kivo::desktop
