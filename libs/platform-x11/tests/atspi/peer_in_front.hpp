#pragma once
// The fixture of the tests whose application is a peer played by the test process
// (bus_peer.hpp): the process's own window is brought to the front, so that the peer is the
// focused application, and `probe_` asks the desktop about it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "patient_desktop.hpp"
#include "x11_test_tools.hpp"
#include "x11_test_window.hpp"

namespace kivo::platform::testing {

class PeerInFront : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display() || !have_tool("xdotool") || !std::getenv("AT_SPI_BUS_ADDRESS")) {
      KIVO_SKIP_MISSING() << "no X display, xdotool or accessibility bus";
    }
    ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(window_.window())).has_value());
    ASSERT_TRUE(wait_until([&] { return focused_app_pid(probe_) == std::to_string(getpid()); }));
  }
  TestWindow window_;
  X11Accessibility probe_{nullptr, patient_accessibility()};
};

}  // namespace kivo::platform::testing
