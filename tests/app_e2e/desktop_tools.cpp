// The journeys' desktop tools: shell commands, waits, region drags, child programs, the test
// application.

#include "desktop_tools.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <cairo.h>

#include "kivo/fake/sse.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo_process.hpp"

// Last: Xlib's macros would rename identifiers of the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace kivo::journeys {

std::string sh(const std::string& command) {
  std::string out = test_support::output_of(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

namespace {

// Whether a grab of the pointer by a client of our own is refused: the region tool holds it
// from the start of its selection until it has its region.
bool pointer_taken() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                   GrabModeAsync, 0, 0, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return grabbed == AlreadyGrabbed;
}

}  // namespace

bool drag_region(int x0, int y0, int x1, int y1) {
  if (!eventually(pointer_taken)) return false;
  // The tool takes the keyboard a moment after the pointer and can lose a press that comes
  // before: a drag it did not take leaves it waiting with the pointer held, and the user drags
  // again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::this_thread::sleep_for(300ms);
    // At a person's pace: the tool reads where the pointer is when it gets to an event, and on
    // a busy machine a drag of a few milliseconds reads as a click at its end (which picks the
    // window under the pointer instead of the region).
    xdotool("mousemove " + std::to_string(x0) + " " + std::to_string(y0));
    xdotool("mousedown 1");
    std::this_thread::sleep_for(300ms);
    for (int step = 1; step <= 4; ++step) {
      xdotool("mousemove " + std::to_string(x0 + (x1 - x0) * step / 4) + " " + std::to_string(y0 + (y1 - y0) * step / 4));
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(200ms);
    xdotool("mouseup 1");
    if (eventually([] { return !pointer_taken(); }, 15s)) return true;
  }
  return true;  // still waiting: what the region should have brought is missing, and says so
}

std::string clipboard_holding(const std::string& part, std::chrono::milliseconds limit) {
  std::string text;
  eventually(
      [&] {
        text = sh("timeout 5 xclip -selection clipboard -o 2>/dev/null");
        return text.find(part) != std::string::npos;
      },
      limit);
  return text;
}

bool set_clipboard(const std::string& text) {
  // In double quotes for the shell, the four characters it reads there escaped.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  sh("printf %s " + quoted + " | xclip -selection clipboard -i >/dev/null 2>&1");
  return clipboard_holding(text, 10s) == text;
}

std::string clipboard_text() { return sh("timeout 5 xclip -selection clipboard -o 2>/dev/null"); }

std::string primary_text() { return sh("timeout 5 xclip -selection primary -o 2>/dev/null"); }

std::string accessibility_switch() {
  const std::string reply = sh(
      "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
      "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled 2>/dev/null");
  if (reply.find("true") != std::string::npos) return "true";
  if (reply.find("false") != std::string::npos) return "false";
  return "";
}

bool turn_accessibility_switch_on() {
  sh("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
     "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null 2>&1");
  return eventually([] { return accessibility_switch() == "true"; }, 10s);
}

unsigned long selection_owner(const std::string& selection) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  XCloseDisplay(display);
  return owner;
}

namespace {
// Sets the root window's AT_SPI_BUS to `address`, or removes it when there is none.
bool set_root_bus_address(const char* address) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom property = XInternAtom(display, "AT_SPI_BUS", False);
  if (address != nullptr) {
    XChangeProperty(display, DefaultRootWindow(display), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address), static_cast<int>(std::strlen(address)));
  } else {
    XDeleteProperty(display, DefaultRootWindow(display), property);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}
}  // namespace

PublishedAccessibilityBus::PublishedAccessibilityBus() {
  const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
  published_ = address != nullptr && *address != '\0' && set_root_bus_address(address);
}

PublishedAccessibilityBus::~PublishedAccessibilityBus() {
  if (published_) set_root_bus_address(nullptr);
}

Child::Child(const std::vector<std::string>& argv) {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  in_ = to[1];
  out_ = fdopen(from[0], "r");
}

Child::~Child() {
  if (in_ >= 0) close(in_);  // the test programs end when their input closes
  if (pid_ > 0) {
    if (!eventually([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_) fclose(out_);
}

std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
  if (!out_) return std::nullopt;
  pollfd p{fileno(out_), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  char buffer[4096];
  if (!std::fgets(buffer, sizeof buffer, out_)) return std::nullopt;
  std::string text(buffer);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void Child::send(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(in_, text.data(), text.size());
}

namespace {

// The shown window of a test application's process with this exact title, once it is shown;
// empty when it never is.
std::string shown_window_of(pid_t pid, const std::string& title) {
  std::string window;
  eventually([&] {
    window = sh("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title +
                "$' 2>/dev/null | head -n 1");
    return !window.empty();
  });
  return window;
}

}  // namespace

namespace {
std::vector<std::string> text_app_command(const TextApp::Options& options) {
  std::vector<std::string> argv;
  if (!options.accessible) argv = {"/usr/bin/env", "NO_AT_BRIDGE=1"};
  for (const std::string& arg : {std::string(KIVO_TEXT_APP), std::string("editable"), std::string("--class"),
                                 options.window_class}) {
    argv.push_back(arg);
  }
  return argv;
}
}  // namespace

TextApp::TextApp(Options options) : accessible_(options.accessible), child_(text_app_command(options)) {
  ready_ = child_.line() == std::optional<std::string>("ready");
  if (!ready_) return;
  window_ = shown_window_of(child_.pid(), "kivo text app");
  ready_ = !window_.empty();
}

std::string TextApp::command(const std::string& line) {
  child_.send(line);
  return child_.line().value_or("");
}

std::string TextApp::entry() {
  const std::string answer = command("print entry");
  const auto colon = answer.find(':');
  return colon == std::string::npos ? "" : answer.substr(colon + 1);
}

bool TextApp::select_all_of(const std::string& text) {
  sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null");
  command("set entry " + text);
  command("focus entry");
  // GTK counts characters, not bytes.
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  command("select entry 0 " + std::to_string(chars));
  // kivo reads and writes the field over the accessibility bus, which learns of a new
  // application, its focus and its selection a moment later (longer on a busy machine). Until
  // then kivo would find only the PRIMARY selection: enough to translate, nothing to write to.
  if (!accessible_) return eventually([&] { return primary_text() == text; }, 20s);
  auto& ax = accessibility_probe();
  return eventually(
      [&] { return kivo::platform::read_focused_value(ax) == text && kivo::platform::read_selected_text(ax) == text; },
      20s);
}

kivo::platform::Accessibility& accessibility_probe() {
  // The time limit of one call is taken by the process's first connection to the bus: this is
  // the only instance in the journeys' process.
  static kivo::platform::X11Accessibility ax(nullptr, [] {
    kivo::platform::X11AccessibilityOptions options;
    options.atspi_timeout = 10s;
    options.atspi_search_limit = 20s;
    return options;
  }());
  return ax;
}

QtEditor::QtEditor() : child_({"/usr/bin/python3", KIVO_QT_EDITOR}) {
  ready_ = child_.line() == std::optional<std::string>("ready");
  if (!ready_) {
    if (sh("/usr/bin/python3 -c 'import PyQt5.QtWidgets' >/dev/null 2>&1 || echo missing") == "missing")
      skip_reason_ = "python3-pyqt5 is not installed (scripts/setup.sh)";
    return;
  }
  window_ = shown_window_of(child_.pid(), "kivo qt editor");
  ready_ = !window_.empty();
}

std::string QtEditor::command(const std::string& line) {
  child_.send(line);
  return child_.line().value_or("");
}

namespace {
std::string after_colon(const std::string& answer) {
  const auto colon = answer.find(':');
  return colon == std::string::npos ? "" : answer.substr(colon + 1);
}
}  // namespace

std::string QtEditor::text() { return after_colon(command("print")); }

std::string QtEditor::selected() { return after_colon(command("selected")); }

std::size_t QtEditor::positions(const std::string& text) {
  std::size_t units = 0;
  // A lead byte starts a character; one of four bytes (beyond the 16-bit plane) takes two units.
  for (unsigned char c : text) units += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
  return units;
}

bool QtEditor::select(const std::string& text, std::size_t start, std::size_t end, bool primary) {
  const std::string pid = std::to_string(child_.pid());
  const bool in_front = eventually(
      [&] {
        if (sh("xdotool getactivewindow getwindowpid 2>/dev/null") == pid) return true;
        sh("xdotool windowactivate " + window_ + " 2>/dev/null");
        return false;
      },
      10s);
  command("set " + text);
  command("focus");
  command(std::string(primary ? "select " : "select-quiet ") + std::to_string(start) + " " + std::to_string(end));
  return in_front;
}

kivo::fake::Reply openai_answer(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  kivo::fake::StreamScript s;
  s.wire = kivo::fake::Wire::OpenAi;
  s.pieces = std::move(pieces);
  s.delay = gap;
  return kivo::fake::stream_reply(s);
}

kivo::fake::Reply openai_stepped_answer(std::vector<std::string> pieces, const std::string& gate) {
  kivo::fake::StreamScript s;
  s.wire = kivo::fake::Wire::OpenAi;
  s.pieces = std::move(pieces);
  s.step_gate = gate;
  return kivo::fake::stream_reply(s);
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

std::vector<kivo::fake::RecordedRequest> chat_requests(const kivo::fake::FakeProvider& fake) {
  std::vector<kivo::fake::RecordedRequest> chats;
  for (auto& r : fake.requests())
    if (route_matches(kivo::fake::RouteFilter::Chat, r.route)) chats.push_back(std::move(r));
  return chats;
}

void xdotool(const std::string& args) { sh("xdotool " + args + " 2>/dev/null"); }

std::string visible_window(const std::string& title) {
  return sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
}

std::string shown_window(const std::string& title, std::chrono::milliseconds limit) {
  std::string window;
  eventually([&] { return !(window = visible_window(title)).empty(); }, limit);
  return window;
}

Rect geometry_of(const std::string& window) {
  Rect r;
  std::istringstream lines(sh("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") r.x = value;
    if (key == "Y") r.y = value;
    if (key == "WIDTH") r.width = value;
    if (key == "HEIGHT") r.height = value;
  }
  return r;
}

Rect work_area() {
  Rect r;
  const std::string line = sh("xprop -root _NET_WORKAREA 2>/dev/null");
  std::sscanf(line.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &r.x, &r.y, &r.width, &r.height);
  return r;
}

ScreenCapture::ScreenCapture(Rect area) : area_(area) {
  if (area.width <= 0 || area.height <= 0) return;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  // The root window with what is drawn over it: the screen as shown.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image != nullptr) {
    pixels_.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x)
        pixels_.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
}

std::uint32_t ScreenCapture::at(int x, int y) const {
  return pixels_.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.width) + static_cast<std::size_t>(x));
}

void ScreenCapture::save(const std::string& name) const {
  if (empty()) return;
  const std::filesystem::path folder = KIVO_SCREENSHOTS;
  std::filesystem::create_directories(folder);
  std::vector<std::uint32_t> argb(pixels_.size());
  for (std::size_t i = 0; i < pixels_.size(); ++i) argb[i] = pixels_[i] | 0xff000000u;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(argb.data()), CAIRO_FORMAT_ARGB32, area_.width, area_.height,
      area_.width * 4);
  cairo_surface_write_to_png(surface, (folder / (name + ".png")).c_str());
  cairo_surface_destroy(surface);
}

std::vector<std::string> page_posts(const kivo::fake::FakeProvider& server, const std::string& path) {
  std::vector<std::string> bodies;
  for (const auto& r : server.requests())
    if (r.path == path) bodies.push_back(r.body);
  return bodies;
}

}  // namespace kivo::journeys
