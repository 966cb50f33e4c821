// The floating windows as a person sees them on the screen: on a desktop without a compositing
// manager the panel and the compose window paint their whole area (no black corners), they turn
// transparent and rounded when a compositor starts and back when it goes, and an emoji in a
// translation is drawn in colour.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "journey.hpp"

namespace kivo::journeys {
namespace {

constexpr std::uint32_t kDarkSurface = 0x1e293b;
constexpr std::uint32_t kLightSurface = 0xffffff;

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", rgb);
  return text;
}

// The pixels 3 px inside each corner of a window (inside its one-pixel border), where a rounded
// transparent card leaves the window's own clear pixels.
std::string corners(const ScreenCapture& shot) {
  const int w = shot.area().width, h = shot.area().height;
  return hex(shot.at(3, 3)) + " " + hex(shot.at(w - 4, 3)) + " " + hex(shot.at(3, h - 4)) + " " +
         hex(shot.at(w - 4, h - 4));
}

// The most common colour in the middle third of a window (its card's surface, under the text).
std::uint32_t middle_colour(const ScreenCapture& shot) {
  const int w = shot.area().width, h = shot.area().height;
  std::map<std::uint32_t, int> counts;
  for (int y = h / 3; y < 2 * h / 3; ++y)
    for (int x = w / 3; x < 2 * w / 3; ++x) ++counts[shot.at(x, y)];
  std::uint32_t most = 0;
  int seen = 0;
  for (const auto& [rgb, n] : counts)
    if (n > seen) std::tie(most, seen) = std::pair(rgb, n);
  return most;
}

std::string all_corners(std::uint32_t rgb) { return hex(rgb) + " " + hex(rgb) + " " + hex(rgb) + " " + hex(rgb); }

class JourneyOnScreen : public Journey {
 protected:
  // Captures the window until its corners read `expected` (a theme change cross-fades);
  // the last capture.
  ScreenCapture corners_reading(const std::string& window, const std::string& expected) {
    std::unique_ptr<ScreenCapture> shot;
    const auto read_corners = [&] {
      return eventually([&] {
        shot = std::make_unique<ScreenCapture>(geometry_of(window));
        return !shot->empty() && corners(*shot) == expected;
      });
    };
    // The corners turn before the text has faded in: once they read right, the page's own
    // transitions are let finish, so the kept picture is what a person sees.
    if (read_corners()) {
      eventually([&] { return driver().execute("return document.getAnimations().length") == json(0); });
      read_corners();
    }
    return *shot;
  }

  void set_theme(const std::string& label, const std::string& theme) {
    driver().switch_to(handles().at(label));
    driver().execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({theme}));
  }

  json opaque(const std::string& label) {
    driver().switch_to(handles().at(label));
    return driver().execute("return document.documentElement.hasAttribute('data-opaque-window')");
  }
};

TEST_F(JourneyOnScreen, FloatingWindows) {
  write_settings({{"theme", "dark"}});
  openai_fake.push(openai_answer({"好的 🙂 没问题"}), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("Is this all right?");
  xdotool("mousemove 600 400");
  xdotool("key alt+shift+t");
  ASSERT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("好的 🙂 没问题"); }),
            json("好的 🙂 没问题"));
  const std::string panel = visible_window("kivo");
  ASSERT_FALSE(panel.empty()) << "the panel is not shown";

  // The emoji is drawn in colour where the text has it: the yellow of the face, not an empty box.
  const json box = wait_page("panel", R"(
      const el = document.querySelector('[data-translation]');
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf('🙂');
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 2);
        const r = range.getBoundingClientRect();
        return {x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height)};
      }
      return null;)",
                             [](const json& v) { return v.is_object(); });
  ASSERT_TRUE(box.is_object()) << "no emoji in the panel's text";
  const Rect window = geometry_of(panel);
  const Rect glyph{window.x + box.value("x", 0), window.y + box.value("y", 0), box.value("width", 0),
                   box.value("height", 0)};
  ASSERT_GT(glyph.width, 0);
  // (The screen shows the page a moment after its text is in place.)
  int yellow = 0;
  eventually([&] {
    const ScreenCapture emoji(glyph);
    yellow = 0;
    for (int y = 0; y < glyph.height && !emoji.empty(); ++y)
      for (int x = 0; x < glyph.width; ++x) {
        const std::uint32_t p = emoji.at(x, y);
        const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 0xff), b = static_cast<int>(p & 0xff);
        if (r > 200 && g > 140 && b < 110) ++yellow;
      }
    return yellow >= glyph.width * glyph.height / 8;
  });
  ScreenCapture(window).save("windows-panel-emoji");
  EXPECT_GE(yellow, glyph.width * glyph.height / 8) << glyph.width << "x" << glyph.height << " at " << glyph.x
                                                      << "," << glyph.y;

  // The test desktop has no compositing manager: the page knows, and the screen shows the
  // card's surface in every corner of the window, in both themes.
  EXPECT_EQ(opaque("panel"), json(true));
  ScreenCapture dark = corners_reading(panel, all_corners(kDarkSurface));
  dark.save("windows-panel-opaque-dark");
  EXPECT_EQ(corners(dark), all_corners(kDarkSurface));
  set_theme("panel", "light");
  ScreenCapture light = corners_reading(panel, all_corners(kLightSurface));
  light.save("windows-panel-opaque-light");
  EXPECT_EQ(corners(light), all_corners(kLightSurface));
  set_theme("panel", "dark");

  // The compose window too.
  ASSERT_EQ(invoke("panel", "toggle_compose"), json({{"ok", nullptr}}));
  const std::string compose = shown_window("kivo 撰写");
  ASSERT_FALSE(compose.empty()) << "the compose window is not shown";
  EXPECT_EQ(opaque("compose"), json(true));
  ScreenCapture composed = corners_reading(compose, all_corners(kDarkSurface));
  composed.save("windows-compose-opaque-dark");
  EXPECT_EQ(corners(composed), all_corners(kDarkSurface));

  // A compositing manager starts: the windows turn transparent and rounded again, and the screen
  // shows what lies behind their corners; it goes: opaque again.
  ASSERT_EQ(invoke("panel", "hide_panel"), json({{"ok", nullptr}}));
  {
    Child compositor({"/usr/bin/xcompmgr"});
    EXPECT_EQ(wait_page("compose", "return document.documentElement.hasAttribute('data-opaque-window')",
                        [](const json& v) { return v == json(false); }),
              json(false));
    EXPECT_EQ(wait_page("panel", R"(
          const card = document.querySelector('[data-window-card]');
          return document.documentElement.hasAttribute('data-opaque-window') ? null
              : getComputedStyle(card).borderTopLeftRadius;)",
                        [](const json& v) { return v.is_string(); }),
              json("24px"));
    // Past the page's cross-fade: two captures in a row agree.
    std::unique_ptr<ScreenCapture> shot;
    std::string before;
    EXPECT_TRUE(eventually([&] {
      shot = std::make_unique<ScreenCapture>(geometry_of(compose));
      const std::string seen = shot->empty() ? "" : corners(*shot);
      const bool settled = seen == before;
      before = seen;
      return settled && !seen.empty() && seen.find(hex(kDarkSurface)) == std::string::npos;
    })) << before;
    shot->save("windows-compose-composited");
    // Corners that show what lies behind are also those of a window that went away: the window is
    // still on screen, and the card is still drawn within it.
    EXPECT_EQ(visible_window("kivo 撰写"), compose) << "the compose window is not on screen";
    EXPECT_EQ(shot->empty() ? "" : hex(middle_colour(*shot)), hex(kDarkSurface))
        << "the compose window does not show its card";
  }
  EXPECT_EQ(wait_page("compose", "return document.documentElement.hasAttribute('data-opaque-window')",
                      [](const json& v) { return v == json(true); }),
            json(true));
  EXPECT_EQ(corners(corners_reading(compose, all_corners(kDarkSurface))), all_corners(kDarkSurface));
}

}  // namespace
}  // namespace kivo::journeys
