/*
 * Keeps a compile-time table of the application's windows and lends it out, either whole or one
 * row by label. The rows live for the whole program, so callers may keep the returned span or
 * pointer and must not free it.
 */
#include "kivo/desktop/shell/window_specs.hpp"

#include <array>

namespace kivo::desktop {
namespace {

// The fields in a row must follow their order in WindowSpec, and a field left out takes its
// default from there. The size must grow with a new row, or the table does not compile. Rows with
// shown_when_built leave out always_on_top and hide_on_close.
constexpr std::array<WindowSpec, 7> kSpecs = {{
    {.label = "panel", .page = "/panel.html", .title = "kivo", .width = 420, .height = 260,
     .min_width = 320, .min_height = 150, .transparent = true, .decorated = false,
     .always_on_top = true, .focus_on_show = false, .hide_on_close = true, .skip_taskbar = true},
    {.label = "compose", .page = "/compose.html", .title = "kivo 撰写", .width = 660, .height = 440,
     .min_width = 520, .min_height = 320, .transparent = true, .decorated = false,
     .always_on_top = true, .centred = true, .hide_on_close = true, .skip_taskbar = true},
    {.label = "compare", .page = "/compare.html", .title = "kivo 对比", .width = 1000, .height = 460,
     .min_width = 640, .min_height = 320, .always_on_top = true, .hide_on_close = true},
    {.label = "quick", .page = "/quick.html", .title = "kivo", .width = 340, .height = 420,
     .decorated = false, .always_on_top = true, .resizable = false, .skip_taskbar = true},
    {.label = "settings", .page = "/settings.html", .title = "kivo 设置", .width = 840, .height = 700,
     .min_width = 720, .min_height = 520, .shown_when_built = true},
    {.label = "history", .page = "/history.html", .title = "kivo 翻译历史", .width = 760, .height = 620,
     .min_width = 560, .min_height = 420, .shown_when_built = true},
    {.label = "onboarding", .page = "/onboarding.html", .title = "欢迎使用 kivo", .width = 720,
     .height = 560, .min_width = 560, .min_height = 460, .centred = true,
     .shown_when_built = true},
}};

}  // namespace

std::span<const WindowSpec> window_specs() { return kSpecs; }

const WindowSpec* window_spec(std::string_view label) {
  // Bound by reference so that the returned address points into the table and not at a loop copy.
  // The label must match exactly, case included; an unknown one gives null.
  for (const auto& spec : kSpecs)
    if (spec.label == label) return &spec;
  return nullptr;
}

}  // namespace kivo::desktop
