// The connection to the accessibility bus when the bus is not there yet at the first attempt, as
// after a slow login, and when it goes away later. Each suite runs in a process of its own: the
// connection is kept for the process's life.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_complete.hpp"
#include "document_peer.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "text_app_driver.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::TextApp;
using testing::wait_until;

TEST(AtspiConnectionTest, AFailedConnectionIsTriedAgainAfterTheInterval) {
  const char* real = std::getenv("AT_SPI_BUS_ADDRESS");
  if (!testing::have_display() || !real) KIVO_SKIP_MISSING() << "no X display or accessibility bus";
  const std::string address = real;
  X11AccessibilityOptions options;
  options.atspi_retry_interval = 3s;
  X11Accessibility ax(nullptr, options);
  ASSERT_TRUE(ax.turn_accessibility_switch_on());

  // The accessibility bus is not up yet.
  setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/kivo-no-accessibility-bus", 1);
  const auto before_the_failure = std::chrono::steady_clock::now();
  EXPECT_FALSE(ax.accessibility_switch_on());
  // Now it is, but the next attempt waits for the interval. Whether the next look came within
  // it is the test's own clock to tell: a loaded machine may hold this thread past it.
  setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
  const bool at_once = ax.accessibility_switch_on();
  if (std::chrono::steady_clock::now() - before_the_failure < options.atspi_retry_interval) {
    EXPECT_FALSE(at_once) << "tried again within the interval";
  }
  EXPECT_TRUE(testing::wait_until([&] { return ax.accessibility_switch_on(); }));
}

// An accessibility bus of the test's own at a fixed address, as the session's launcher runs it
// (its configuration starts the registry by activation), stopped and started again at will.
class OwnAccessibilityBus {
 public:
  static constexpr const char* kConfig = "/usr/share/defaults/at-spi2/accessibility.conf";

  explicit OwnAccessibilityBus(std::string socket) : socket_(std::move(socket)) {}
  ~OwnAccessibilityBus() { stop(); }
  OwnAccessibilityBus(const OwnAccessibilityBus&) = delete;
  OwnAccessibilityBus& operator=(const OwnAccessibilityBus&) = delete;

  std::string address() const { return "unix:path=" + socket_; }

  // Starts the daemon and waits until it takes connections (it prints its address then).
  bool start() {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"dbus-daemon", std::string("--config-file=") + kConfig,
                                  "--address=" + address(), "--nofork", "--print-address"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string printed;
    char c = 0;
    pollfd pfd{out[0], POLLIN, 0};
    while (pid_ != 0 && printed.find('\n') == std::string::npos && poll(&pfd, 1, 30000) > 0 &&
           read(out[0], &c, 1) == 1) {
      printed += c;
    }
    close(out[0]);
    return pid_ != 0 && printed.find('\n') != std::string::npos;
  }

  void stop() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  std::string socket_;
  pid_t pid_ = 0;
};

// A test on an accessibility bus of its own, started before it and gone after it.
class OwnBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_display() || !testing::have_tool("xdotool") || !testing::have_tool("dbus-daemon") ||
        access(OwnAccessibilityBus::kConfig, R_OK) != 0) {
      KIVO_SKIP_MISSING() << "no X display, xdotool, dbus-daemon or accessibility bus configuration";
    }
    const char* tmp = std::getenv("TMPDIR");
    folder_ = std::string(tmp ? tmp : "/tmp") + "/kivo-a11y.XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    bus = std::make_unique<OwnAccessibilityBus>(folder_ + "/bus");
    // Known before the bus starts: the registry it starts, and the test programs, find it by this.
    setenv("AT_SPI_BUS_ADDRESS", bus->address().c_str(), 1);
    ASSERT_TRUE(bus->start());
  }
  void TearDown() override {
    if (!bus) return;
    bus->stop();
    unlink((folder_ + "/bus").c_str());
    rmdir(folder_.c_str());
  }
  std::unique_ptr<OwnAccessibilityBus> bus;

 private:
  std::string folder_;
};
using AtspiReconnectionTest = OwnBusTest;
using AtspiOldConnectionTest = OwnBusTest;

// The accessibility bus goes away and comes back at the same address (its services were
// restarted): the connection is made again, and the focused text read from the new bus.
TEST_F(AtspiReconnectionTest, ABusThatWentAwayIsConnectedToAgain) {
  X11AccessibilityOptions options;
  options.atspi_retry_interval = 1s;
  X11Accessibility ax(nullptr, options);

  const auto read_through_bus = [&](const std::string& text) {
    TextApp app({});
    if (!app.ready() || app.command("set entry " + text) != "ok" || app.command("focus entry") != "ok") {
      return false;
    }
    // Only AT-SPI shows the whole value: the read went over the bus.
    return wait_until([&] { return read_focused_value(ax) == text; });
  };
  EXPECT_TRUE(read_through_bus("on the first bus"));

  bus->stop();
  ASSERT_TRUE(bus->start());
  EXPECT_TRUE(read_through_bus("on the bus started again"));
}

// A focused paragraph holding `text`, its first word selected, in an application of this process.
std::vector<testing::PeerObject> focused_paragraph(const std::string& text) {
  return {{.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"paragraph"}},
          {.name = "paragraph",
           .role = ATSPI_ROLE_PARAGRAPH,
           .focused = true,
           .text = text,
           .selection_start = 0,
           .selection_end = 2}};
}

// An element found before the bus was restarted is addressed only on the connection it was found
// on, which is gone. A fresh bus numbers its clients again from the start, so another
// application on the new bus may hold the unique name the element's application had: the
// element's calls fail, and never reach that one.
TEST_F(AtspiOldConnectionTest, AnElementFromBeforeAReconnectionReachesNoNewClient) {
  // This process's window in front: its applications on the bus are the focused ones.
  testing::TestWindow window;
  ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(window.window())).has_value());
  X11AccessibilityOptions options;
  options.atspi_retry_interval = 1s;
  X11Accessibility ax(nullptr, options);
  ASSERT_TRUE(ax.turn_accessibility_switch_on());
  // Connected first, before any application: on the new bus it is again the first client, and the
  // application's name is free for another.
  ASSERT_TRUE(wait_until([&] { return ax.accessibility_switch_on(); }));

  std::string name;
  std::unique_ptr<AccessibleElement> element;
  {
    testing::DocumentPeer first(focused_paragraph("on the first bus"), true);
    ASSERT_TRUE(first.ready());
    name = first.unique_name();
    ASSERT_TRUE(wait_until([&] {
      element = ax.focused_element();
      return element && ax_value_to_string(element->attribute(kValueAttribute)) == "on the first bus";
    }));
    bus->stop();
    // Seen gone: the connection is made anew from here on.
    ASSERT_TRUE(wait_until([&] { return !ax.accessibility_switch_on(); }));
  }
  ASSERT_TRUE(bus->start());
  ASSERT_TRUE(wait_until([&] { return ax.accessibility_switch_on(); })) << "not connected to the new bus";
  testing::DocumentPeer second(focused_paragraph("on the second bus"), true,
                               {.address = bus->address(), .unique_name = name, .registered = false});
  ASSERT_TRUE(second.ready()) << "the new bus did not give out " << name;

  EXPECT_EQ(element->attribute(kValueAttribute), std::nullopt);
  EXPECT_EQ(element->set_attribute(kSelectedTextAttribute, "written over"), WriteOutcome::Refused);
  EXPECT_EQ(second.calls(), 0);
  EXPECT_EQ(second.text("paragraph"), "on the second bus");
}

}  // namespace
}  // namespace kivo::platform
