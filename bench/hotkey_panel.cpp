// The real kivo: from an XTest press of the translate hotkey to the floating panel mapped on
// screen, with the selection in PRIMARY of a focused test window (no network: no key is
// stored, so the run ends in the panel without a request). Needs the X display of
// scripts/test.sh; the target is under 50 ms.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "kivo_process.hpp"

// After the standard headers: Xlib's macros would rename their identifiers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace kivo::test_support;

// Plain ASCII, so the same bytes are valid for both text targets that serve() answers.
constexpr const char* kSelected = "The quick brown fox jumps over the lazy dog.";

// A top-level window of this process that owns PRIMARY with kSelected and hands it to anyone
// who asks, on a connection and thread of its own.
class SelectionWindow {
 public:
  SelectionWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 200, 200, 400, 200, 0, 0,
                                  WhitePixel(display_, DefaultScreen(display_)));
    XStoreName(display_, window_, "kivo bench selection");
    // Xlib reads format 32 properties as an array of C long, even where long has 64 bits, so a
    // pid_t must not be passed directly.
    long pid = static_cast<long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display_, window_);
    XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
    // The server has handled the setup requests before the thread starts. From then until the join
    // only the thread uses this connection, so Xlib needs no locking.
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~SelectionWindow() {
    if (!display_) return;
    // The thread must be joined before the window and connection go, because serve() uses them
    // until it sees the flag.
    stop_ = true;
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Window window() const { return window_; }

 private:
  void serve() {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    while (!stop_) {
      // Events may already sit in Xlib's own queue, where poll() on the socket would not see them,
      // so the queue is checked first. The 20 ms limit lets the loop notice stop_ when no request
      // arrives.
      if (XPending(display_) == 0) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      // Older clients may send no property; the selection convention is then to use the target's
      // name as the property.
      reply.property = request.property == None ? request.target : request.property;
      if (request.target == targets) {
        Atom offered[] = {utf8, XA_STRING};
        XChangeProperty(display_, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 2);
      } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(display_, request.requestor, reply.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kSelected), static_cast<int>(std::strlen(kSelected)));
      } else {
        // A reply without a property tells the requestor that the conversion was refused, so it
        // need not wait for a timeout.
        reply.property = None;
      }
      // Sent after the property is written, so the data is in place when the requestor is
      // notified. With an empty event mask it goes to the client that created the window.
      XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(display_);
    }
  }

  Display* display_;
  Window window_ = 0;
  // Started in the constructor's body, when stop_ below is already initialised.
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Another application's window, to move the focus away so that kivo hides its panel.
class OtherApp {
 public:
  OtherApp() {
    char* argv[] = {const_cast<char*>(KIVO_X_CLIENT), const_cast<char*>("kivo bench elsewhere"), nullptr};
    if (posix_spawn(&pid_, KIVO_X_CLIENT, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~OtherApp() {
    // The guard matters: kill() with pid -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child so that it does not remain as a zombie.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Reads events until one matches or the limit passes. Events that do not match are dropped, so a
// later call cannot find them.
bool wait_for(Display* display, Window window, int type, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == type && event.xany.window == window) return true;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    // Wakes as soon as data arrives; the 5 ms only bounds how late the deadline is noticed, not
    // the precision of the measurement.
    poll(&p, 1, 5);
  }
  return false;
}

// xdotool may print several ids, one a line. Text without a newline is returned whole, and empty
// text stays empty.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void BM_HotkeyToPanelMapped(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("DISPLAY is not set (scripts/test.sh starts an X server)");
  Sandbox box;
  // Written before the process is started below; the hotkey must match the keys that the loop
  // presses.
  write_file(box.config() / "settings.json", R"({"onboardingDone": true, "selectionHotkey": "Alt+D"})");
  Kivo kivo(box, "hotkey");
  if (!kivo.wait_ready()) return state.SkipWithError("kivo did not start");
  // The panel, built hidden: of kivo's windows titled "kivo", the one 420 pixels wide.
  Window panel = 0;
  for (const std::string& id : kivo.windows("kivo", false)) {
    // The "x" after 420 rules out widths such as 4200, and the text before it rules out 1420.
    if (output_of("xdotool getwindowgeometry " + id).find("Geometry: 420x") != std::string::npos) panel = std::stoul(id);
  }
  if (panel == 0) return state.SkipWithError("the panel window was not found");

  SelectionWindow selection;
  OtherApp other;
  Display* display = XOpenDisplay(nullptr);
  if (!selection.ok() || !display || other.pid() <= 0) return state.SkipWithError("no test windows");
  // The request goes out on the same connection as the key presses and before them, so the server
  // reports the panel's first mapping too.
  XSelectInput(display, panel, StructureNotifyMask);
  // XTest takes keycodes, which depend on the keyboard layout, so they are looked up from the key
  // names.
  const KeyCode alt = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
  const KeyCode d = XKeysymToKeycode(display, XStringToKeysym("d"));
  std::string elsewhere;
  // The other program's window appears some time after its spawn, so the search is repeated up to
  // 50 times, 100 ms apart.
  for (int i = 0; i < 50 && elsewhere.empty(); ++i) {
    elsewhere = first_line(output_of("xdotool search --onlyvisible --pid " + std::to_string(other.pid()) + " 2>/dev/null"));
    if (elsewhere.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string activate_selection = "xdotool windowactivate --sync " + std::to_string(selection.window());

  for (auto _ : state) {
    output_of(activate_selection + " 2>/dev/null");
    // Gives the focus change time to settle before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    // D goes down while Alt is held, and both are released so that no key stays pressed for the
    // next round.
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, d, True, CurrentTime);
    XTestFakeKeyEvent(display, d, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
    // Ten seconds is far above the target, so a slow panel is measured rather than reported as an
    // error.
    if (!wait_for(display, panel, MapNotify, std::chrono::seconds(10))) {
      state.SkipWithError(("the panel was not shown: " + kivo.standard_error()).c_str());
      break;
    }
    // With manual time only this value counts; moving the focus away and waiting for the panel to
    // hide do not.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Another application takes the focus: kivo's watcher hides the panel within a second.
    state.PauseTiming();
    if (!elsewhere.empty()) output_of("xdotool windowactivate --sync " + elsewhere + " 2>/dev/null");
    // The panel must be unmapped before the next round, since showing a window that is already
    // mapped sends no MapNotify.
    if (!wait_for(display, panel, UnmapNotify, std::chrono::seconds(5))) {
      state.SkipWithError("the panel stayed up");
      state.ResumeTiming();
      break;
    }
    state.ResumeTiming();
  }
  XCloseDisplay(display);
}
// The fixed count keeps the library from calling the function repeatedly to find one, which would
// start kivo anew each time.
BENCHMARK(BM_HotkeyToPanelMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
