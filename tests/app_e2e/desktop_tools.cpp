// The journeys' desktop tools: shell commands, waits, region drags, child programs, the test
// application.

#include "desktop_tools.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kivo/fake/sse.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo_process.hpp"

// Last: Xlib's macros would rename identifiers of the headers above.
#include <X11/Xlib.h>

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

// The region tool takes the pointer when its selection begins: waits until a grab of our own
// is refused.
bool region_selection_started() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool started = eventually([&] {
    const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                     GrabModeAsync, 0, 0, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return grabbed == AlreadyGrabbed;
  });
  XCloseDisplay(display);
  return started;
}

}  // namespace

bool drag_region(int x0, int y0, int x1, int y1) {
  if (!region_selection_started()) return false;
  // The keyboard and pointer are taken a moment apart; a press too early is lost.
  std::this_thread::sleep_for(300ms);
  xdotool("mousemove " + std::to_string(x0) + " " + std::to_string(y0));
  xdotool("mousedown 1");
  xdotool("mousemove " + std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2));
  xdotool("mousemove " + std::to_string(x1) + " " + std::to_string(y1));
  xdotool("mouseup 1");
  return true;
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

TextApp::TextApp() : child_({KIVO_TEXT_APP, "editable", "--class", "KivoTextApp"}) {
  ready_ = child_.line() == std::optional<std::string>("ready");
  if (!ready_) return;
  const std::string pid = std::to_string(child_.pid());
  eventually([&] {
    window_ = sh("xdotool search --onlyvisible --pid " + pid + " --name '^kivo text app$' 2>/dev/null | head -n 1");
    return !window_.empty();
  });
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
  static kivo::platform::X11Accessibility ax;
  return eventually(
      [&] { return kivo::platform::read_focused_value(ax) == text && kivo::platform::read_selected_text(ax) == text; },
      20s);
}

kivo::fake::Reply openai_answer(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  kivo::fake::StreamScript s;
  s.wire = kivo::fake::Wire::OpenAi;
  s.pieces = std::move(pieces);
  s.delay = gap;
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

}  // namespace kivo::journeys
