// The desktop's published colour style, from either source, and the pages' theme setting as
// GTK's dark-theme preference.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "kivo/desktop/shell/desktop_style.hpp"

namespace kivo::desktop {
namespace {

TEST(DesktopStyle, AppearanceValuesAndGnomeSchemesDecideTheSystemThemesPreferenceOrLeaveTheDesktopsOwn) {
  struct Case {
    DesktopStyle style;
    bool over_dark_desktop;   // the preference when the desktop's own GTK setting is dark
    bool over_light_desktop;  // ... and when it is light
  };
  const Case dark{DesktopStyle::kDark, true, true};
  const Case light{DesktopStyle::kLight, false, false};
  const Case none{DesktopStyle::kNoPreference, true, false};

  const std::pair<std::uint32_t, Case> appearance[] = {
      {0, none}, {1, dark}, {2, light}, {3, none}, {0xFFFFFFFFu, none}};
  for (const auto& [value, want] : appearance) {
    SCOPED_TRACE(value);
    EXPECT_EQ(style_from_appearance(value), want.style);
    EXPECT_EQ(prefer_dark_theme("system", style_from_appearance(value), true), want.over_dark_desktop);
    EXPECT_EQ(prefer_dark_theme("system", style_from_appearance(value), false), want.over_light_desktop);
  }

  const std::pair<std::string_view, Case> gnome[] = {
      {"default", none}, {"prefer-dark", dark}, {"prefer-light", light},
      {"", none},        {"dark", none},        {"Prefer-Dark", none}};
  for (const auto& [value, want] : gnome) {
    SCOPED_TRACE(value);
    EXPECT_EQ(style_from_gnome_scheme(value), want.style);
    EXPECT_EQ(prefer_dark_theme("system", style_from_gnome_scheme(value), true), want.over_dark_desktop);
    EXPECT_EQ(prefer_dark_theme("system", style_from_gnome_scheme(value), false), want.over_light_desktop);
  }
}

TEST(DesktopStyle, AFixedPageThemeDecidesOverEveryDesktopAndAnUnknownOneFollowsTheDesktop) {
  // What GTK draws for the pages (a select's open list) must match the page: the high-contrast
  // page is white on black, so it takes the dark GTK theme too.
  struct Desktop {
    DesktopStyle style;
    bool own_dark;  // the desktop's own GTK setting
  };
  const Desktop desktops[] = {
      {DesktopStyle::kDark, true},         {DesktopStyle::kDark, false},
      {DesktopStyle::kLight, true},        {DesktopStyle::kLight, false},
      {DesktopStyle::kNoPreference, true}, {DesktopStyle::kNoPreference, false}};
  // The preference over each of the desktops above, in their order.
  struct Case {
    std::string_view page_theme;
    bool want[6];
  };
  const Case cases[] = {
      {"dark", {true, true, true, true, true, true}},
      {"highContrast", {true, true, true, true, true, true}},
      {"light", {false, false, false, false, false, false}},
      // The pages' own "system" and any theme they do not know follow the desktop.
      {"system", {true, true, false, false, true, false}},
      {"", {true, true, false, false, true, false}},
      {"Dark", {true, true, false, false, true, false}},
      {"high-contrast", {true, true, false, false, true, false}},
  };
  for (const auto& [page_theme, want] : cases) {
    for (std::size_t i = 0; i < std::size(desktops); ++i) {
      SCOPED_TRACE(testing::Message() << page_theme << " over style " << static_cast<int>(desktops[i].style)
                                      << ", own dark " << desktops[i].own_dark);
      EXPECT_EQ(prefer_dark_theme(page_theme, desktops[i].style, desktops[i].own_dark), want[i]);
    }
  }
}

}  // namespace
}  // namespace kivo::desktop
