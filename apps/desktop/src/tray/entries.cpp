// The status menu's entries and the status item's build attributes.

#include <array>

#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/tray/tray.hpp"

namespace kivo::desktop {

namespace {

// Holds the fixed rows of the status menu and the settings the status item is built with. The
// first field of a row is the id on_tray_menu_event compares, so both must change together.
constexpr std::array<TrayMenuEntry, 12> kEntries{{
    {"translate", "翻译选中文本"},
    {"silent", "输入框原地替换"},
    {"compose", "撰写窗"},
    {"compare", "多模型对比"},
    {"screenshot", "截图翻译"},
    {"silentOcr", "静默 OCR（只复制原文）"},
    {"", ""},
    {"quick", "快捷面板…"},
    {"history", "翻译历史"},
    {"settings", "设置…"},
    {kTrayUpdateEntry, "检查更新…"},
    {"quit", "退出 kivo"},
}};

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return kEntries; }

TrayItemSpec new_tray_builder() {
  // With the menu kept off the left click, that click is left for on_tray_icon_event, which opens
  // the quick panel.
  return TrayItemSpec{.id = kTrayIconId, .tooltip = std::nullopt, .title = std::nullopt,
                      .menu_on_left_click = false};
}

}  // namespace kivo::desktop
