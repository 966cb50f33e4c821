#pragma once
// Xfce's settings daemon (xfsettingsd) for the tests, as the clipboard manager that desktops built
// on its code run: at an owner's exit it fetches every listed type in one MULTIPLE request and
// takes the clipboard over. It runs on a session bus of its own (its settings store, xfconfd,
// lives there) with a private home and settings folders, in a process group of its own that ends
// with this object. Being the desktop's settings daemon it also sets the key repeat, the root
// window's resources and the desktops' names, which outlive it on the X server: they are put
// back as they were once it has gone, for the tests after this one.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kivo::platform::testing {

class SettingsDaemonClipboardManager {
 public:
  SettingsDaemonClipboardManager() {
    if (access("/usr/bin/xfsettingsd", X_OK) != 0 || access("/usr/bin/dbus-run-session", X_OK) != 0) {
      skip_reason_ = "xfsettingsd or dbus-run-session is not installed (scripts/setup.sh)";
      return;
    }
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      problem_ = "no X display";
      return;
    }
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    if (XGetSelectionOwner(display_, manager_) != None) {
      problem_ = "another clipboard manager runs";
      return;
    }
    keep_desktop();

    char folder[] = "/tmp/kivo-xfsettingsd.XXXXXX";
    if (!mkdtemp(folder)) {
      problem_ = "no folder for its settings";
      return;
    }
    folder_ = folder;
    for (const char* sub : {"home", "config", "config-dirs", "cache", "data"})
      std::filesystem::create_directories(folder_ / sub);
    // Its own settings only: the system's defaults (/etc/xdg) would also bind the keyboard
    // shortcuts of an Xfce session on the shared display. No accessibility bridge: it would start
    // an accessibility bus of its own and publish it on the root window.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
          entry.rfind("XDG_", 0) == 0 || entry.rfind("NO_AT_BRIDGE=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + (folder_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    env.push_back("XDG_CONFIG_DIRS=" + (folder_ / "config-dirs").string());
    env.push_back("XDG_CACHE_HOME=" + (folder_ / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    env.push_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv = {"/usr/bin/dbus-run-session", "--", "/usr/bin/xfsettingsd",
                                     "--sm-client-disable", "--disable-wm-check"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (folder_ / "log.txt").string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: the bus and the settings store the bus starts end with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pid_ <= 0) {
      problem_ = "it did not start";
      return;
    }

    // Ready once it holds the manager's selection, which it takes after its settings are read.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && waitpid(pid_, nullptr, WNOHANG) == 0) {
      window_ = XGetSelectionOwner(display_, manager_);
      if (window_ != None) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~SettingsDaemonClipboardManager() {
    end();
    if (display_) XCloseDisplay(display_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  SettingsDaemonClipboardManager(const SettingsDaemonClipboardManager&) = delete;
  SettingsDaemonClipboardManager& operator=(const SettingsDaemonClipboardManager&) = delete;

  // Empty when it can run here; then ready() says whether it took the manager's selection.
  const std::string& skip_reason() const { return skip_reason_; }
  bool ready() const { return window_ != None; }
  // The window that holds the manager's selection, and the clipboard once it has taken it over.
  Window window() const { return window_; }
  // What went wrong here and what it printed, for a failure's message.
  std::string log() const {
    std::stringstream text;
    text << problem_ << "\n";
    if (!folder_.empty()) text << std::ifstream(folder_ / "log.txt").rdbuf();
    return text.str();
  }

 private:
  // A root window property as it was: its type, format and units (none when it was absent).
  struct Property {
    Atom name = None;
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;  // as Xlib gives it: 32-bit units in longs
    unsigned long count = 0;
  };

  void keep_desktop() {
    XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &repeat_delay_, &repeat_interval_);
    XKeyboardState keyboard;
    XGetKeyboardControl(display_, &keyboard);
    auto_repeat_ = keyboard.global_auto_repeat == AutoRepeatModeOn;
    for (const char* name : {"RESOURCE_MANAGER", "XKLAVIER_ALLOW_SECONDARY", "_NET_DESKTOP_NAMES", "_XKB_RULES_NAMES"}) {
      Property kept;
      kept.name = XInternAtom(display_, name, False);
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_, DefaultRootWindow(display_), kept.name, 0, 1 << 20, False, AnyPropertyType,
                         &kept.type, &kept.format, &kept.count, &after, &data);
      const std::size_t unit = kept.format == 32 ? sizeof(long) : kept.format == 16 ? sizeof(short) : 1;
      if (data) kept.bytes.assign(data, data + kept.count * unit);
      if (data) XFree(data);
      kept_.push_back(std::move(kept));
    }
    kept_desktop_ = true;
  }

  void put_desktop_back() {
    if (!kept_desktop_) return;
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, repeat_delay_, repeat_interval_);
    if (auto_repeat_) XAutoRepeatOn(display_);
    else XAutoRepeatOff(display_);
    for (const Property& p : kept_) {
      if (p.type == None) {
        XDeleteProperty(display_, DefaultRootWindow(display_), p.name);
      } else {
        XChangeProperty(display_, DefaultRootWindow(display_), p.name, p.type, p.format, PropModeReplace,
                        p.bytes.data(), static_cast<int>(p.count));
      }
    }
    XSync(display_, False);
  }

  void end() {
    if (pid_ > 0) {
      // The daemon first: its end ends the bus, and the bus's end the settings store.
      kill(-pid_, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < until && kill(-pid_, 0) == 0) {
        waitpid(pid_, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (kill(-pid_, 0) == 0) kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!display_) return;
    // Its connection's end lets go of its selections; only then is nothing of it left to undo.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window_ != None && XGetSelectionOwner(display_, manager_) == window_ &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    put_desktop_back();
  }

  std::string skip_reason_;
  std::string problem_;
  Display* display_ = nullptr;
  Atom manager_ = None;
  Window window_ = None;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool kept_desktop_ = false;
  unsigned int repeat_delay_ = 0, repeat_interval_ = 0;
  bool auto_repeat_ = true;
  std::vector<Property> kept_;
};

}  // namespace kivo::platform::testing
