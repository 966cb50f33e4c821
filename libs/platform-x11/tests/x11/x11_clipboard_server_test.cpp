// Our clipboard as requestors meet it: several types asked for in one MULTIPLE request (as
// clipboard managers fetch them), large ones in pieces side by side, and a request that an
// announcement's round trip reads off the connection. Runs under the test script's X server;
// skipped without.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_clipboard_server.hpp"
#include "x11_display.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::atom_name;
using testing::have_display;

std::string noise(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937 random(seed);
  for (auto& c : data) c = static_cast<char>(random());
  return data;
}

// A window of a connection of the test's own that asks for the clipboard's data.
class Requestor {
 public:
  Requestor() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    XSync(d_, False);
  }
  ~Requestor() {
    if (!d_) return;
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  bool ok() const { return d_ != nullptr; }
  Display* display() const { return d_; }
  Window window() const { return window_; }
  Atom atom(const std::string& name) const { return XInternAtom(d_, name.c_str(), False); }

  void ask(Atom target, Atom property) {
    XConvertSelection(d_, atom("CLIPBOARD"), target, property, window_, CurrentTime);
    XSync(d_, False);
  }
  // The property the owner's answer to `target` names (None for a refusal); nothing when no answer
  // came within `limit`.
  std::optional<Atom> answer(Atom target, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      XEvent event;
      while (XCheckTypedWindowEvent(d_, window_, SelectionNotify, &event)) {
        if (event.xselection.target == target) return event.xselection.property;
      }
      pollfd pfd{ConnectionNumber(d_), POLLIN, 0};
      poll(&pfd, 1, 20);
    }
    return std::nullopt;
  }

  struct Value {
    std::string type;
    int format = 0;
    std::vector<unsigned long> units;  // 32-bit units
    std::string bytes;                 // 8-bit units
    bool operator==(const Value&) const = default;
  };
  // The property as it is now; none when absent.
  std::optional<Value> read(Atom property, bool remove = false) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, window_, property, 0, 1 << 24, remove ? True : False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::optional<Value> value;
    if (type != None) {
      value = Value{atom_name(d_, type), format, {}, {}};
      if (format == 32) value->units.assign(reinterpret_cast<unsigned long*>(data),
                                            reinterpret_cast<unsigned long*>(data) + count);
      if (format == 8) value->bytes.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return value;
  }

  // The values announced in pieces (INCR) in `properties`, taken side by side as their pieces come:
  // each announcement is deleted at once, and each piece as it arrives.
  std::map<Atom, std::string> take_pieces(const std::vector<Atom>& properties) {
    XSync(d_, False);
    XEvent event;
    // The announcements' own notices came before the answer.
    while (XCheckTypedWindowEvent(d_, window_, PropertyNotify, &event)) {
    }
    std::map<Atom, std::string> values;
    std::set<Atom> open(properties.begin(), properties.end());
    for (Atom p : properties) XDeleteProperty(d_, window_, p);
    XFlush(d_);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!open.empty() && std::chrono::steady_clock::now() < until) {
      if (!XCheckTypedWindowEvent(d_, window_, PropertyNotify, &event)) {
        pollfd pfd{ConnectionNumber(d_), POLLIN, 0};
        poll(&pfd, 1, 20);
        continue;
      }
      if (event.xproperty.state != PropertyNewValue || !open.count(event.xproperty.atom)) continue;
      const auto piece = read(event.xproperty.atom, true);
      if (!piece || piece->bytes.empty()) {
        open.erase(event.xproperty.atom);
      } else {
        values[event.xproperty.atom] += piece->bytes;
      }
    }
    return values;
  }

 private:
  Display* d_ = nullptr;
  Window window_ = 0;
};

// Limits a loaded machine meets.
X11PasteboardLimits patient_limits() {
  X11PasteboardLimits limits;
  limits.serve_piece_timeout = 30s;
  return limits;
}

// One MULTIPLE request converts each pair of its list into the pair's own property, as a single
// request for that target would: the two values larger than one property go in pieces side by
// side. Each pair we cannot serve (a type we do not hold, a MULTIPLE within, no property, a
// property that is no atom) has its property replaced by None, and the rest are served.
TEST(X11ClipboardServerTest, MultipleConvertsEachPairIntoItsOwnProperty) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  const std::string image = noise(2u << 20, 1), html = noise(1u << 20, 2);
  X11Pasteboard ours(nullptr, patient_limits());
  ours.clear_contents();
  ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "caption"}, {"image/png", image}, {"text/html", html}}}));
  Requestor r;
  ASSERT_TRUE(r.ok());
  const auto a = [&](const std::string& name) { return static_cast<unsigned long>(r.atom(name)); };
  const unsigned long no_atom = 0x1fffffff;
  const std::vector<unsigned long> asked = {
      a("UTF8_STRING"), a("KIVO_TEST_TEXT"),      a("image/png"), a("KIVO_TEST_PNG"),
      a("text/html"),   a("KIVO_TEST_HTML"),      a("TARGETS"),   a("KIVO_TEST_TARGETS"),
      a("TIMESTAMP"),   a("KIVO_TEST_TIME"),      a("image/bmp"), a("KIVO_TEST_ABSENT"),
      a("MULTIPLE"),    a("KIVO_TEST_NESTED"),    a("TEXT"),      None,
      a("TEXT"),        no_atom};
  std::vector<unsigned long> expected = asked;
  expected[11] = expected[13] = expected[17] = None;
  const Atom list = r.atom("KIVO_TEST_MULTIPLE");
  XChangeProperty(r.display(), r.window(), list, r.atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(asked.data()), static_cast<int>(asked.size()));
  const auto fetched = ours.fetch_count();
  r.ask(r.atom("MULTIPLE"), list);

  ASSERT_EQ(r.answer(r.atom("MULTIPLE")), std::optional<Atom>(list));
  EXPECT_EQ(r.read(list), (Requestor::Value{"ATOM_PAIR", 32, expected, {}}));
  EXPECT_EQ(r.read(r.atom("KIVO_TEST_TEXT")), (Requestor::Value{"UTF8_STRING", 8, {}, "caption"}));
  const auto targets = r.read(r.atom("KIVO_TEST_TARGETS"));
  ASSERT_TRUE(targets);
  std::set<std::string> listed;
  for (auto unit : targets->units) listed.insert(atom_name(r.display(), unit));
  for (const char* name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "image/png", "text/html"})
    EXPECT_TRUE(listed.count(name)) << name;
  const auto time = r.read(r.atom("KIVO_TEST_TIME"));
  ASSERT_TRUE(time);
  EXPECT_EQ(time->type, "INTEGER");
  for (const char* refused : {"KIVO_TEST_ABSENT", "KIVO_TEST_NESTED"})
    EXPECT_EQ(r.read(r.atom(refused)), std::nullopt) << refused;

  const Atom png = r.atom("KIVO_TEST_PNG"), html_property = r.atom("KIVO_TEST_HTML");
  for (Atom p : {png, html_property}) {
    const auto announced = r.read(p);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->type, "INCR") << atom_name(r.display(), p);
  }
  const auto pieces = r.take_pieces({png, html_property});
  EXPECT_TRUE(pieces.count(png) && pieces.at(png) == image) << "the image did not come whole";
  EXPECT_TRUE(pieces.count(html_property) && pieces.at(html_property) == html) << "the page did not come whole";
  // One request that gave data: one fetch.
  EXPECT_TRUE(testing::wait_until([&] { return ours.fetch_count() == fetched + 1; }, 5s)) << ours.fetch_count();
}

// A MULTIPLE request whose list cannot be read is refused, and our clipboard goes on answering:
// a requestor that never wrote the list, one of another type, half a pair, one that went away.
TEST(X11ClipboardServerTest, AMultipleWhoseListCannotBeReadIsRefused) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  ours.clear_contents();
  ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "still served"}}}));
  struct Case {
    const char* name;
    std::function<void(Requestor&, Atom list)> prepare;
  };
  const std::vector<Case> cases = {
      {"no list", [](Requestor&, Atom) {}},
      {"a list of text",
       [](Requestor& r, Atom list) {
         XChangeProperty(r.display(), r.window(), list, XA_STRING, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*>("UTF8_STRING"), 11);
       }},
      {"half a pair",
       [](Requestor& r, Atom list) {
         const unsigned long atoms[] = {r.atom("UTF8_STRING"), r.atom("KIVO_TEST_TEXT"), r.atom("TEXT")};
         XChangeProperty(r.display(), r.window(), list, r.atom("ATOM_PAIR"), 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(atoms), 3);
       }},
  };
  for (const Case& c : cases) {
    Requestor r;
    ASSERT_TRUE(r.ok());
    const Atom list = r.atom("KIVO_TEST_MULTIPLE");
    c.prepare(r, list);
    r.ask(r.atom("MULTIPLE"), list);
    EXPECT_EQ(r.answer(r.atom("MULTIPLE")), std::optional<Atom>(None)) << c.name;
  }
  {
    Requestor gone;
    ASSERT_TRUE(gone.ok());
    const Atom list = gone.atom("KIVO_TEST_MULTIPLE");
    const unsigned long atoms[] = {gone.atom("UTF8_STRING"), gone.atom("KIVO_TEST_TEXT")};
    XChangeProperty(gone.display(), gone.window(), list, gone.atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms), 2);
    XConvertSelection(gone.display(), gone.atom("CLIPBOARD"), gone.atom("MULTIPLE"), list, gone.window(),
                      CurrentTime);
  }
  Requestor after;
  ASSERT_TRUE(after.ok());
  after.ask(after.atom("UTF8_STRING"), after.atom("KIVO_TEST_TEXT"));
  ASSERT_EQ(after.answer(after.atom("UTF8_STRING")), std::optional<Atom>(after.atom("KIVO_TEST_TEXT")));
  EXPECT_EQ(after.read(after.atom("KIVO_TEST_TEXT")), (Requestor::Value{"UTF8_STRING", 8, {}, "still served"}));
}

// Holds the serving thread where it is about to wait, while closed.
class Gate {
 public:
  void operator()() {
    std::unique_lock lock(mutex_);
    if (open_) return;
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (!open_) --passes_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Lets the held thread wait once and come back.
  void let_through() {
    std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }
  // Whether the thread has come `count` times since it was closed.
  bool wait_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return arrivals_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int arrivals_ = 0;
  int passes_ = 0;
};

// The server's time now, as a change of a property of `window` tells it.
Time server_time(Display* d, Window window) {
  XChangeProperty(d, window, XInternAtom(d, "KIVO_TEST_NOW", False), XA_STRING, 8, PropModeReplace, nullptr, 0);
  XSync(d, False);
  XEvent event;
  while (!XCheckTypedWindowEvent(d, window, PropertyNotify, &event)) {
  }
  return event.xproperty.time;
}

// A change of our contents is announced with a round trip on the serving connection, made from
// the caller's thread. A request waiting there is read into Xlib's queue, where the serving
// thread's wait on the connection does not see it: the announcement wakes the thread, and the
// request is answered with no other traffic. The thread is held out of its wait while the
// request comes and the change is announced, so the round trip is sure to take it.
TEST(X11ClipboardServerTest, ARequestReadByAnAnnouncementIsAnswered) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  struct Case {
    const char* change;
    std::function<bool(ClipboardServer&, std::int64_t taken)> make;
    std::string served;
  };
  const std::vector<Case> cases = {
      {"a replacement",
       [](ClipboardServer& s, std::int64_t taken) {
         return s.replace_if_still_taken({PasteboardItem{{"UTF8_STRING", "replaced"}}}, taken).has_value();
       },
       "replaced"},
      {"an addition",
       [](ClipboardServer& s, std::int64_t) { return s.append({PasteboardItem{{"UTF8_STRING", "added"}}}); },
       "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Requestor r;
    ASSERT_TRUE(r.ok());
    // Closed before the thread starts, so that it is held before its first wait. Closed later,
    // the thread may already wait when the take comes, and see the take's wake-up and its owner
    // change together: then it comes to the gate with no wake-up left to pass the next wait.
    Gate gate;
    gate.close();
    ClipboardServer server(open_display(), {}, std::ref(gate));
    ASSERT_TRUE(server.ok());
    const std::int64_t taken =
        server.take({PasteboardItem{{"UTF8_STRING", "taken"}}}, server_time(r.display(), r.window()));
    ASSERT_TRUE(gate.wait_arrivals(1));
    // No wait has seen the take's wake-up yet: the next one passes at once, and takes it.
    gate.let_through();
    ASSERT_TRUE(gate.wait_arrivals(2));

    // Handled by the server before the announcement's round trip is: read by that round trip.
    r.ask(r.atom("UTF8_STRING"), r.atom("KIVO_TEST_TEXT"));
    ASSERT_TRUE(c.make(server, taken));
    gate.open();
    const auto answered = r.answer(r.atom("UTF8_STRING"), 20s);
    EXPECT_EQ(answered, std::optional<Atom>(r.atom("KIVO_TEST_TEXT"))) << "the request was left waiting";
    if (answered) {
      EXPECT_EQ(r.read(r.atom("KIVO_TEST_TEXT")), (Requestor::Value{"UTF8_STRING", 8, {}, c.served}));
    }
  }
}

}  // namespace
}  // namespace kivo::platform
