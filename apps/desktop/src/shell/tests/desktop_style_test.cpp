// The desktop's published colour style, from either source, as GTK's dark-theme preference.
#include <cstdint>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "kivo/desktop/shell/desktop_style.hpp"

namespace kivo::desktop {
namespace {

TEST(DesktopStyle, AppearanceValuesAndGnomeSchemesDecideThePreferenceOrLeaveTheDesktopsOwn) {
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
    EXPECT_EQ(prefer_dark_theme(style_from_appearance(value), true), want.over_dark_desktop);
    EXPECT_EQ(prefer_dark_theme(style_from_appearance(value), false), want.over_light_desktop);
  }

  const std::pair<std::string_view, Case> gnome[] = {
      {"default", none}, {"prefer-dark", dark}, {"prefer-light", light},
      {"", none},        {"dark", none},        {"Prefer-Dark", none}};
  for (const auto& [value, want] : gnome) {
    SCOPED_TRACE(value);
    EXPECT_EQ(style_from_gnome_scheme(value), want.style);
    EXPECT_EQ(prefer_dark_theme(style_from_gnome_scheme(value), true), want.over_dark_desktop);
    EXPECT_EQ(prefer_dark_theme(style_from_gnome_scheme(value), false), want.over_light_desktop);
  }
}

}  // namespace
}  // namespace kivo::desktop
