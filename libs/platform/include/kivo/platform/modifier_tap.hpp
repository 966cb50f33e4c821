#pragma once
// The source of modifier-key reports for double-tap hotkeys: a listen-only
// watch of the session's keyboard and mouse input, run on a thread of its own.
// The desktop delivers raw events; turning them into press and release
// reports of single modifier keys is the neutral tracker's job.

#include <cstdint>
#include <functional>

#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// The device-dependent modifier bits of a flags-changed event.
inline constexpr std::uint64_t kLeftControlMask = 0x1;
inline constexpr std::uint64_t kRightControlMask = 0x2000;
inline constexpr std::uint64_t kLeftShiftMask = 0x2;
inline constexpr std::uint64_t kRightShiftMask = 0x4;
inline constexpr std::uint64_t kLeftCommandMask = 0x8;
inline constexpr std::uint64_t kRightCommandMask = 0x10;
inline constexpr std::uint64_t kLeftOptionMask = 0x20;
inline constexpr std::uint64_t kRightOptionMask = 0x40;

struct TapEvent {
  enum class Type {
    FlagsChanged,  // a modifier key went down or up; key_code and flags are set
    KeyDown,       // any other key was typed
    MouseDown,     // a mouse button was pressed
    TapDisabled,   // the desktop stopped delivering for a while
  };
  Type type = Type::KeyDown;
  std::uint16_t key_code = 0;  // virtual key code of the key that changed
  std::uint64_t flags = 0;     // the modifier bits held after the change
};

class ModifierEventTap {
 public:
  virtual ~ModifierEventTap() = default;
  // Runs on the calling thread. Reports the start exactly once through
  // started: success, PermissionRequired("input-monitoring") when the desktop
  // refuses the watch, or Other with the reason; after a success it delivers
  // every event to on_event on this thread and does not return while the
  // process runs. After TapDisabled the watch is enabled again by reenable().
  virtual void run(const std::function<void(Result<void, PlatformError>)>& started,
                   const std::function<void(const TapEvent&)>& on_event) = 0;
  virtual void reenable() = 0;
};

}  // namespace kivo::platform
