// The quit journeys: a long speech is playing when the user quits, from the tray and by SIGTERM.
// kivo lets go of its hotkeys and its state at quit, so the speech tool it started ends with it
// and the history database is closed (its write-ahead log checkpointed and removed). And a quit
// in the middle of a replacement's paste, or after one, leaves the user's clipboard with the
// clipboard manager: the stand-in of the tests, or the settings daemon of Xfce.

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "journey.hpp"
#include "kivo_process.hpp"
// Last: Xlib's macros (None, Bool, Status...) would clash with the test framework's names.
#include "x11/x11_clipboard_manager.hpp"
#include "x11/x11_settings_daemon.hpp"
#include "x11/x11_test_window.hpp"
#include "browser_stand_in.hpp"

#undef Bool
#undef Status

namespace kivo::journeys {
namespace {

using test_support::Kivo;
using test_support::Sandbox;
using test_support::StatusItemClient;

// The speech tool kivo started, once it runs.
pid_t speech_child(const Kivo& kivo) {
  const std::string pid = sh("pgrep -P " + std::to_string(kivo.pid()) + " -x espeak-ng");
  return pid.empty() ? -1 : static_cast<pid_t>(std::stol(pid));
}

// Starts a speech of a long text with the speak hotkey; the speech tool's pid.
pid_t start_long_speech(const Kivo& kivo, TextApp& app) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This sentence is read aloud while kivo is asked to quit. ";
  if (!app.select_all_of(text)) return -1;
  pid_t speaking = -1;
  eventually(
      [&] {
        if ((speaking = speech_child(kivo)) > 0) return true;
        xdotool("key alt+shift+r");
        return false;
      },
      30s);
  return speaking;
}

TEST_F(Journey, Quit) {
  Sandbox box;
  json settings = base_settings();
  settings["speakHotkey"] = "Alt+Shift+R";
  test_support::write_file(box.config() / "settings.json", settings.dump(2));
  const fs::path wal = box.config() / "history.db-wal";
  TextApp app;
  ASSERT_TRUE(app.ready());

  for (const char* how : {"tray", "SIGTERM"}) {
    Kivo kivo(box, std::string("quit-") + how);
    ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
    const pid_t speaking = start_long_speech(kivo, app);
    ASSERT_GT(speaking, 0) << how << ": no speech started\n" << kivo.standard_error();
    ASSERT_TRUE(fs::exists(wal)) << how << ": the database is not open in write-ahead mode";

    if (std::string(how) == "tray") {
      const auto service = tray->wait_for_item(20s);
      ASSERT_TRUE(service) << "the status item did not register: " << kivo.standard_error();
      ASSERT_TRUE(StatusItemClient(*service).click("退出 kivo"));
    } else {
      kill(kivo.pid(), SIGTERM);
    }
    ASSERT_EQ(kivo.wait_exit(30s), std::optional<int>(0)) << how << "\n" << kivo.standard_error();
    // Ended with kivo, not left playing under another parent.
    EXPECT_FALSE(test_support::alive(speaking)) << how << ": the speech outlived kivo";
    if (test_support::alive(speaking)) kill(speaking, SIGKILL);
    EXPECT_FALSE(fs::exists(wal)) << how << ": history.db was not closed\n" << kivo.standard_error();
    EXPECT_EQ(kivo.standard_error().find("退出时应用状态仍被占用"), std::string::npos)
        << how << ": the state was held past quit\n" << kivo.standard_error();
  }
}

// The user quits while a replacement waits for its paste: the window in front (one of this test's,
// a browser's stand-in: its selection offered as PRIMARY and copied by its copy chord) never takes
// the paste, so kivo's paste waits for it, holding
// the clipboard with the translation on it. The user's contents go back and reach the clipboard
// manager as kivo ends, also when other work holds kivo past its quit's limit (a hotkey
// recording's watchdog) and it ends without its destructors; the translation is never what the
// user is left with.
TEST_F(Journey, QuitDuringReplacement) {
  write_settings({});
  const std::string sentence = "The library closes at nine.", translation = "图书馆九点关门。";
  BrowserStandIn front(sentence);
  ASSERT_TRUE(front.ok());

  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "kivo held past its quit's limit" : "kivo free to end");
    ASSERT_NO_FATAL_FAILURE(start_kivo());
    platform::testing::StandInClipboardManager manager;
    ASSERT_TRUE(manager.ok());
    const std::string users = std::string("the user's clipboard before the quit") + (held ? ", held" : "");
    sh("printf %s " + json(users).dump() + " | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_EQ(clipboard_holding(users, 10s), users);
    sh("xdotool windowactivate --sync " + std::to_string(front.window()) + " 2>/dev/null");

    openai_fake.push(openai_answer({translation}), kivo::fake::RouteFilter::Chat);
    const std::size_t asked = chat_requests(openai_fake).size();
    xdotool("key alt+shift+y");
    ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
    EXPECT_NE(chat_requests(openai_fake).back().body.find(sentence), std::string::npos);
    // The translation on the clipboard is the paste on its way; the window never fetches it.
    ASSERT_EQ(clipboard_holding(translation, 30s), translation) << kivo_stderr();
    // A hotkey recording's watchdog holds kivo for half a minute.
    if (held) {
      ASSERT_EQ(invoke("compose", "set_hotkey_recording", {{"active", true}}), json({{"ok", nullptr}}));
    }

    term_kivo();
    const std::string said = kivo_stderr();
    EXPECT_EQ(said.find("退出时应用状态仍被占用") != std::string::npos, held) << said;
    EXPECT_TRUE(manager.asked()) << "kivo did not hand the clipboard over as it ended\n" << said;
    EXPECT_EQ(clipboard_holding(users, 10s), users) << said;
    stop_kivo();
  }
}

// The desktop's clipboard manager is Xfce's settings daemon, as in the desktops that build theirs
// on its code: when an owner quits it fetches every type in one MULTIPLE request and takes the
// clipboard over. The user copies, kivo replaces a selection in a browser's field with a paste (a
// stand-in: a field whose accessibility bridge is off, of the browser's window class) and
// puts the user's copy back, which kivo then owns; the desktop ends kivo (SIGTERM), and the
// user's copy, not the translation, is still on the clipboard, now the daemon's.
TEST_F(Journey, QuitBesideTheSettingsDaemon) {
  write_settings({});
  platform::testing::SettingsDaemonClipboardManager manager;
  if (!manager.skip_reason().empty()) KIVO_SKIP_MISSING() << manager.skip_reason();
  ASSERT_TRUE(manager.ready()) << "the settings daemon did not take the manager's selection\n" << manager.log();
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp editor({.window_class = "Chromium", .accessible = false});
  ASSERT_TRUE(editor.ready()) << "the browser's stand-in did not start";

  const std::string users = "the user's copy before the replacement", translation = "图书馆九点关门。";
  sh("printf %s " + json(users).dump() + " | xclip -selection clipboard -i >/dev/null 2>&1");
  ASSERT_EQ(clipboard_holding(users, 10s), users);
  ASSERT_TRUE(editor.select_all_of("The library closes at nine."));
  openai_fake.push(openai_answer({translation}), kivo::fake::RouteFilter::Chat);
  xdotool("key alt+shift+y");
  ASSERT_TRUE(eventually([&] { return editor.entry() == translation; }, 30s)) << editor.entry() << "\n" << kivo_stderr();
  ASSERT_EQ(clipboard_holding(users, 10s), users) << kivo_stderr();
  // Put back by kivo: the program the user copied in let the clipboard go at kivo's first write.
  const unsigned long kivos = selection_owner("CLIPBOARD");
  ASSERT_NE(kivos, 0ul);
  ASSERT_NE(kivos, manager.window());

  term_kivo();
  const std::string said = kivo_stderr();
  EXPECT_EQ(selection_owner("CLIPBOARD"), manager.window())
      << "nobody took the clipboard over as kivo ended\n" << said << "\nthe settings daemon:\n" << manager.log();
  EXPECT_EQ(clipboard_holding(users, 10s), users) << said;
  stop_kivo();
}

}  // namespace
}  // namespace kivo::journeys
