// The desktop's published colour style, from either source, and the pages' theme setting as
// GTK's dark-theme preference.
#include <cstdint>
#include <optional>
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
  struct Case {
    std::string_view page_theme;
    std::optional<bool> fixed;  // none: as "system"
  };
  const Case cases[] = {{"dark", true},     {"highContrast", true}, {"light", false},  {"system", std::nullopt},
                        {"", std::nullopt}, {"Dark", std::nullopt}, {"high-contrast", std::nullopt}};
  for (const auto& [page_theme, fixed] : cases) {
    for (const DesktopStyle style : {DesktopStyle::kDark, DesktopStyle::kLight, DesktopStyle::kNoPreference}) {
      for (const bool desktop_own : {true, false}) {
        SCOPED_TRACE(testing::Message() << page_theme << " over style " << static_cast<int>(style)
                                        << ", own dark " << desktop_own);
        const bool as_system = style == DesktopStyle::kNoPreference ? desktop_own : style == DesktopStyle::kDark;
        EXPECT_EQ(prefer_dark_theme(page_theme, style, desktop_own), fixed.value_or(as_system));
      }
    }
  }
}

}  // namespace
}  // namespace kivo::desktop
