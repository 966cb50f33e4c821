// The connection to the accessibility bus when the bus is not there yet at the first attempt, as
// after a slow login. Runs in a process of its own: the connection is kept for the process's life.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace kivo::platform
