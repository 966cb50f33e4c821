/*
 * Pins down where two kinds of window go on a screen and when the floating panel may hide, by
 * passing plain numbers and process ids to free functions. The larger rule sets sit in tables: a
 * loop runs the rows in order, and SCOPED_TRACE adds the row's name to a failure message. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/windows/ownership.hpp"
#include "kivo/desktop/windows/placement.hpp"

namespace kivo::desktop {
namespace {

// An empty click stands for opening from the menu, an empty area for an unknown monitor, and an
// empty expected for leaving the window where it is.
struct PlacementCase {
  const char* name;
  double scale;
  std::optional<ScreenPoint> click;
  std::optional<ScreenRect> area;
  std::optional<ScreenPoint> expected;
};

// With a click, the expected x is click.x - 300 * scale, kept 8 pixels inside the area. At 2x,
// 1500 - 600 = 900, but 2870 - 600 = 2270 is pulled back to 2880 - 680 - 8 = 2192. The width grows
// with the scale (340 at 1x, 680 at 2x); the margin does not.
TEST(QuickPanelPlacement, FollowsTheClickInsideTheWorkArea) {
  const ScreenRect full{0, 0, 2880, 1800};
  const ScreenRect second{1920, 0, 2560, 1440};           // right of a 1920-pixel monitor
  const ScreenRect under_top_strip{0, 48, 2880, 1752};     // a 48-pixel panel along the top
  // A click at y 1060 lies below this area, so y becomes 1040 - 420 - 8 = 612 instead of 1060 + 6.
  const ScreenRect above_bottom_strip{0, 0, 1920, 1040};   // a 40-pixel panel along the bottom
  const std::vector<PlacementCase> cases = {
      {"click near the left edge at 2x", 2, ScreenPoint{10, 20}, full, ScreenPoint{8, 26}},
      {"click near the right edge of 2880 px at 2x", 2, ScreenPoint{2870, 20}, full,
       ScreenPoint{2192, 26}},
      {"click in the middle", 2, ScreenPoint{1500, 20}, full, ScreenPoint{900, 26}},
      {"menu entry: top right of the monitor", 2, std::nullopt, full, ScreenPoint{2192, 30}},
      {"menu entry, monitor unknown: not moved", 2, std::nullopt, std::nullopt, std::nullopt},
      {"click, monitor unknown: only the left margin", 2, ScreenPoint{10, 20}, std::nullopt,
       ScreenPoint{8, 26}},
      {"click, monitor unknown, far right", 1, ScreenPoint{5000, 20}, std::nullopt,
       ScreenPoint{4700, 26}},
      {"second monitor at an offset, near its left edge", 1, ScreenPoint{1925, 10}, second,
       ScreenPoint{1928, 16}},
      {"second monitor, near its right edge", 1, ScreenPoint{4470, 10}, second,
       ScreenPoint{4132, 16}},
      {"menu entry on the second monitor", 1, std::nullopt, second, ScreenPoint{4132, 30}},
      {"top strip: the window goes below it", 1, ScreenPoint{1000, 10}, under_top_strip,
       ScreenPoint{700, 56}},
      {"menu entry below a top strip", 1, std::nullopt, under_top_strip, ScreenPoint{2532, 78}},
      {"tray at the bottom: the window rises above the strip", 1, ScreenPoint{1800, 1060},
       above_bottom_strip, ScreenPoint{1500, 612}},
      {"halves round away from zero", 1.125, ScreenPoint{1000, 100}, ScreenRect{0, 0, 3000, 2000},
       ScreenPoint{663, 106}},
      {"fractional scale", 1.5, ScreenPoint{1000, 0}, full, ScreenPoint{550, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = quick_panel_position(c.scale, c.click, c.area);
    // ASSERT ends the test on a mismatch, so expected is known to hold a value when the block
    // below reads it.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->x, c.expected->x);
      EXPECT_EQ(got->y, c.expected->y);
    }
  }
}

TEST(CentredPlacement, CentresInTheWorkAreaAndKeepsTheTopLeftInside) {
  struct Case {
    const char* name;
    ScreenRect area;
    ScreenSize size;
    ScreenPoint expected;
  };
  // The last row's right edge, 2147483600, is only 47 below the 32-bit maximum, so adding the two
  // edges before halving would overflow.
  const std::vector<Case> cases = {
      {"1600x900 screen", {0, 0, 1600, 900}, {1000, 460}, {300, 220}},
      {"second monitor below a top strip", {1920, 40, 2560, 1400}, {1000, 460}, {2700, 510}},
      {"odd remainder rounds down", {0, 0, 1001, 461}, {1000, 460}, {0, 0}},
      {"wider than the area: the left edge stays inside", {100, 50, 800, 600}, {1000, 460}, {100, 120}},
      {"taller and wider than the area", {100, 50, 800, 400}, {1000, 460}, {100, 50}},
      {"far end of the coordinate range", {2147483000, 0, 600, 600}, {200, 200}, {2147483200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centred_in(c.area, c.size), c.expected);
  }
}

// Halves round away from zero, and values beyond 32 bits stop at the nearest limit, since a plain
// cast of such a double is undefined in C++.
TEST(QuickPanelPlacement, WholePixelsStayInTheSignedRange) {
  EXPECT_EQ(to_whole_pixel(2.5), 3);
  EXPECT_EQ(to_whole_pixel(-2.5), -3);
  EXPECT_EQ(to_whole_pixel(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_whole_pixel(-1e12), std::numeric_limits<std::int32_t>::min());
}

// The comparison is on the whole text, not the number: "42" is no prefix match for 4242, and
// "04242" is kept despite its equal value.
TEST(PanelOwnership, ExcludeOwnPid) {
  EXPECT_EQ(exclude_own_pid(std::string("4242"), 4242), std::nullopt);
  EXPECT_EQ(exclude_own_pid(std::string("42"), 4242), std::optional<std::string>("42"));
  EXPECT_EQ(exclude_own_pid(std::string("04242"), 4242), std::optional<std::string>("04242"));
  EXPECT_EQ(exclude_own_pid(std::nullopt, 4242), std::nullopt);
}

TEST(PanelOwnership, WatcherHidesOnlyForAnotherKnownApplication) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    bool pinned;
    O owner, focused;
    bool hide;
  };
  // Hiding needs an unpinned panel and two known, different pids, neither of them our own "7". An
  // unknown pid keeps the panel up.
  const std::vector<Case> cases = {
      {"switched to another application", false, "100", "200", true},
      {"still in the owner", false, "100", "100", false},
      {"pinned", true, "100", "200", false},
      {"owner unknown", false, std::nullopt, "200", false},
      {"focused application unknown", false, "100", std::nullopt, false},
      {"our own window in front", false, "100", "7", false},
      {"the panel is our own", false, "7", "200", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panel_should_hide(c.pinned, c.owner, c.focused, "7"), c.hide);
  }
}

}  // namespace
}  // namespace kivo::desktop
