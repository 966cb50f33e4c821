#pragma once
// The fixture of the journeys: the real kivo (`--automation`, under WebKitWebDriver) on the test
// desktop of desktop.sh, two fake model providers (OpenAI-style and Anthropic-style) named in a
// settings.json written before each start, the GTK test application with its text field in
// front, and the keys and pointer of the X display (xdotool, XTest). Waits poll with generous
// limits: the machine is shared. Screenshots of each journey's end go to the build tree.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_tools.hpp"
#include "host_session.hpp"
#include "started_host.hpp"
#include "kivo/fake/provider.hpp"
#include "status_tray.hpp"

namespace kivo::journeys {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Whether the panel's text says a replacement has ended: replaced, pasted unchecked, or why not.
bool replacement_ended(const json& text);

// The window label -> WebDriver handle of kivo's loaded pages.
using Handles = std::map<std::string, std::string>;

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // This journey's configuration folder (a home of its own per journey).
  fs::path config() const { return home_ / ".config/app.kivo.desktop"; }
  fs::path settings_path() const { return config() / "settings.json"; }
  json settings_file() const;
  // The settings every journey starts from: a finished guide, OpenAI, Anthropic, a local server
  // and a custom endpoint all answered by the fakes, and hotkeys that xdotool presses reliably.
  json base_settings() const;
  void write_settings(const json& changes);

  // Starts kivo and waits for `windows` loaded pages (the three kept ones, the guide too on a
  // first start); the keys of both fakes are saved in the keyring first when `keys`.
  void start_kivo(std::size_t windows = 3, bool keys = true);
  // Ends kivo as WebDriver does (the session's end closes it) and waits for it to go.
  void stop_kivo();
  // SIGKILL, no chance to tidy up.
  void kill_kivo();
  // SIGTERM, as the desktop asks a program to end; waits for it to go. What it wrote to the
  // standard error can still be read.
  void term_kivo();
  pid_t kivo_pid() const { return kivo_pid_; }
  // What kivo (and its driver) wrote to the standard error since this start.
  std::string kivo_stderr() const;
  e2e::WebDriver& driver() { return kivo_->driver(); }
  const Handles& handles() const { return handles_; }
  void refresh_handles(std::size_t count);

  // A command invoked from the page in `label`'s window: {"ok": reply} or {"error": text}.
  json invoke(const std::string& label, const std::string& command, const json& args = json::object());
  // Runs `script` in the page of `label`'s window until `ok` holds for its value; the last value.
  json wait_page(const std::string& label, const std::string& script, const std::function<bool(const json&)>& ok,
                 std::chrono::milliseconds limit = 30s);
  // Records every text the panel's translation line shows, in order, from now on.
  void watch_panel_text();
  json panel_texts();
  // The first error the panel shows after watch_panel_text(); null when none came in time.
  json next_panel_error(std::chrono::milliseconds limit = 30s);
  // The panel's state as the page shows it: translation, error ("alert"), warning, status line
  // ("body").
  json panel_view();

  // Whether the panel's X window, as the X server shows it, draws the text of the page's
  // `selector` element (ink on each of its lines) once the page holds it (waited for up to
  // `limit`): a page can hold a text its window does not show, and the user sees only the
  // window. The window gets kFollowsPage to follow, a bound on a lag of seconds, far above
  // a capture's own time; on failure the last capture is kept as
  // <build>/screenshots/journey-<test>-unpainted.png.
  ::testing::AssertionResult panel_shows(const std::string& selector, std::chrono::milliseconds limit = 30s);
  static constexpr std::chrono::milliseconds kFollowsPage = 3s;

  // The page in `label`'s window in the light and the dark theme:
  // <build>/screenshots/journey-<name>-<theme>.png.
  void screenshots(const std::string& label, const std::string& name);

  // The desktop's tray host, as a panel runs it: kivo's status item registers with it.
  std::unique_ptr<test_support::StatusWatcher> tray;
  kivo::fake::FakeProvider openai_fake;
  kivo::fake::FakeProvider anthropic_fake;
  std::string skip_reason;

 private:
  fs::path home_;
  std::unique_ptr<e2e::HostSession> kivo_;
  Handles handles_;
  pid_t kivo_pid_ = -1;
};

}  // namespace kivo::journeys
