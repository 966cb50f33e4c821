// The "system" theme in the real application (`kivo --automation`) under the desktop's dark and
// light style: published by a stand-in settings portal on the private session bus (the current
// portal and an older one with only Read), or, where no portal runs, by GNOME's color-scheme
// key. The settings window shows what the pages make of it; a picture of each state goes to
// <build>/screenshots/desktop-style-*.png for a person to look at.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings_session.hpp"

namespace {

using namespace kivo::e2e::settings;

// The stand-in portal (kivo_settings_portal), driven through its standard input and output.
class PortalStandIn {
 public:
  PortalStandIn(unsigned value, bool without_read_one) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string v = std::to_string(value);
      execl(KIVO_SETTINGS_PORTAL, KIVO_SETTINGS_PORTAL, v.c_str(), without_read_one ? "--without-read-one" : nullptr,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~PortalStandIn() {
    if (to_ >= 0) close(to_);  // its input ends: it ends
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(100000);
      if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
  }
  PortalStandIn(const PortalStandIn&) = delete;
  PortalStandIn& operator=(const PortalStandIn&) = delete;

  // True once it owns the portal's name on the session bus.
  bool ready() { return next_line() == "ready"; }

  // Publishes a new value and announces it; true once the signal has gone out.
  bool publish(unsigned value) {
    const std::string line = std::to_string(value) + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return next_line() == "published " + std::to_string(value);
  }

 private:
  // The next line it prints, "" after 10 s or at its end.
  std::string next_line() {
    std::string line;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      char c = 0;
      if (poll(&p, 1, 10000) != 1 || read(from_, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// What the settings page shows: its theme attribute, the system scheme as the page's media query
// reports it, and the page's background.
struct Look {
  const char* theme;
  bool system_dark;
  const char* background;
};
constexpr Look kDark{"dark", true, "rgb(15, 23, 42)"};
constexpr Look kLight{"light", false, "rgb(255, 255, 255)"};

class DesktopStyle : public SettingsSession {
 protected:
  static inline std::unique_ptr<PortalStandIn> portal;

  // kivo with the "system" theme under the session's desktop style as it is now. `backend`: the
  // settings store kivo's GSettings reads (GNOME's key, where no portal runs); `prepare` runs in
  // kivo's fresh home before kivo starts.
  static void start_kivo(const char* backend, const std::function<void()>& prepare = [] {}) {
    // Nothing of the machine's own desktop decides the test's style.
    unsetenv("GTK_THEME");
    setenv("GSETTINGS_BACKEND", backend, 1);
    start(
        [&] {
          prepare();
          return json{{"onboardingDone", true}, {"theme", "system"}};
        },
        3);
  }

  static void TearDownTestSuite() {
    SettingsSession::TearDownTestSuite();
    portal.reset();
    unsetenv("GSETTINGS_BACKEND");
  }

  // Waits for the settings page to look as `want`, then keeps its picture as `name`.
  void expect_look(const Look& want, const std::string& name) {
    const json got = wait_for(
        "return [document.documentElement.getAttribute('data-theme'),"
        "        matchMedia('(prefers-color-scheme: dark)').matches,"
        "        getComputedStyle(document.body).backgroundColor]",
        [&](const json& v) { return v == json::array({want.theme, want.system_dark, want.background}); }, 150);
    EXPECT_EQ(got, json::array({want.theme, want.system_dark, want.background})) << name;
    const fs::path folder = KIVO_SCREENSHOTS;
    fs::create_directories(folder);
    std::ofstream(folder / ("desktop-style-" + name + ".png"), std::ios::binary) << driver->window_png();
  }
};

class StyleFromThePortal : public DesktopStyle {
 protected:
  static void SetUpTestSuite() {
    portal = std::make_unique<PortalStandIn>(1, false);
    if (!portal->ready()) {
      ADD_FAILURE() << "the stand-in settings portal did not start";
      return;
    }
    start_kivo("memory");
  }
};

TEST_F(StyleFromThePortal, TheSystemThemeShowsTheDesktopsStyleAndFollowsItsChanges) {
  ASSERT_NO_FATAL_FAILURE(show_settings());
  expect_look(kDark, "portal-dark-at-start");
  ASSERT_TRUE(portal->publish(2));
  expect_look(kLight, "portal-light");
  ASSERT_TRUE(portal->publish(1));
  expect_look(kDark, "portal-dark");
  // No preference: the desktop's own GTK setting, which on the test's display is light.
  ASSERT_TRUE(portal->publish(0));
  expect_look(kLight, "portal-no-preference");
}

class StyleFromAnOlderPortal : public DesktopStyle {
 protected:
  static void SetUpTestSuite() {
    portal = std::make_unique<PortalStandIn>(1, true);
    if (!portal->ready()) {
      ADD_FAILURE() << "the stand-in settings portal did not start";
      return;
    }
    start_kivo("memory");
  }
};

TEST_F(StyleFromAnOlderPortal, ItsStyleIsReadWithRead) {
  ASSERT_NO_FATAL_FAILURE(show_settings());
  expect_look(kDark, "older-portal-dark");
}

class StyleFromGnomesKey : public DesktopStyle {
 protected:
  // GLib's key-file store, which kivo watches for changes like any other.
  static fs::path keyfile() { return home / ".config/glib-2.0/settings/keyfile"; }
  static void write_scheme(const std::string& scheme) {
    fs::create_directories(keyfile().parent_path());
    const fs::path next = keyfile().string() + ".next";
    std::ofstream(next) << "[org/gnome/desktop/interface]\ncolor-scheme='" << scheme << "'\n";
    fs::rename(next, keyfile());
  }

  // No portal on the bus.
  static void SetUpTestSuite() {
    start_kivo("keyfile", [] { write_scheme("prefer-dark"); });
  }
};

TEST_F(StyleFromGnomesKey, TheSystemThemeFollowsGnomesColourSchemeWhereNoPortalRuns) {
  ASSERT_NO_FATAL_FAILURE(show_settings());
  expect_look(kDark, "gnome-dark-at-start");
  write_scheme("prefer-light");
  expect_look(kLight, "gnome-light");
  write_scheme("prefer-dark");
  expect_look(kDark, "gnome-dark");
}

}  // namespace
