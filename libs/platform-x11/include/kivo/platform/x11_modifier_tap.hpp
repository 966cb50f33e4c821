#pragma once
// The modifier event tap on XInput 2 raw events (XI 2.1 or later) of all
// master devices, on a connection of its own. Raw presses and releases of
// Control, Shift, Super (Command) and Alt, Meta or AltGr (Option) become
// flags-changed events with the tap's key codes and device masks, the side
// told by the key's symbol in the current keymap (refreshed when the mapping
// changes); Caps, Num and Scroll Lock are flag changes outside the table;
// other keys and mouse presses (not the wheel) are other input; repeats are
// ignored. A keyboard removed while modifiers are held counts as the tap being
// disabled. X11 has no input-monitoring permission: no display or no XInput
// 2.1 fails the start with Other naming what is missing.

#include <memory>

#include "kivo/platform/modifier_tap.hpp"

namespace kivo::platform {

inline constexpr std::string_view kNoDisplayForTap = "修饰键监听无法连接 X11 显示";
inline constexpr std::string_view kNoXInputForTap = "修饰键监听需要 XInput 2.1，X11 服务器不支持";

class X11ModifierEventTap final : public ModifierEventTap {
 public:
  // The display named by DISPLAY (or `display`) is opened when run() starts.
  explicit X11ModifierEventTap(const char* display = nullptr);
  ~X11ModifierEventTap() override;
  X11ModifierEventTap(const X11ModifierEventTap&) = delete;
  X11ModifierEventTap& operator=(const X11ModifierEventTap&) = delete;

  void run(const std::function<void(Result<void, PlatformError>)>& started,
           const std::function<void(const TapEvent&)>& on_event) override;
  void reenable() override;
  void stop() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::platform
