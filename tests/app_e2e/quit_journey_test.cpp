// The quit journey: a long speech is playing when the user quits, from the tray and by SIGTERM.
// kivo lets go of its hotkeys and its state at quit, so the speech tool it started ends with it
// and the history database is closed (its write-ahead log checkpointed and removed).

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "journey.hpp"
#include "kivo_process.hpp"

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

}  // namespace
}  // namespace kivo::journeys
