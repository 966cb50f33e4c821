#pragma once
// The source of modifier-key reports for double-tap hotkeys: a listen-only
// watch of the session's keyboard and mouse input, run on a thread of its own.
// The desktop delivers raw events (the ModifierEventTap interface); the
// neutral tracker below turns them into press and release reports of single
// modifier keys, left and right apart, plus a report for any other input.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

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

// Virtual key codes of the modifier keys, and of Caps Lock, whose changes are
// flag changes outside the table.
inline constexpr std::uint16_t kLeftControlKey = 59;
inline constexpr std::uint16_t kRightControlKey = 62;
inline constexpr std::uint16_t kLeftShiftKey = 56;
inline constexpr std::uint16_t kRightShiftKey = 60;
inline constexpr std::uint16_t kLeftCommandKey = 55;
inline constexpr std::uint16_t kRightCommandKey = 54;
inline constexpr std::uint16_t kLeftOptionKey = 58;
inline constexpr std::uint16_t kRightOptionKey = 61;
inline constexpr std::uint16_t kCapsLockKey = 57;

enum class KeySide : std::uint8_t { Left = 0, Right = 1 };
enum class ModifierKind : std::uint8_t { Control = 0, Option = 1, Shift = 2, Command = 3 };
enum class TransitionKind : std::uint8_t { Press = 0, Release = 1, OtherInput = 2 };

struct ModifierKeyRow {
  std::uint16_t key_code;
  KeySide side;
  ModifierKind modifier;
  std::uint64_t device_mask;
};

inline constexpr std::array<ModifierKeyRow, 8> modifier_key_table = {{
    {kLeftControlKey, KeySide::Left, ModifierKind::Control, kLeftControlMask},
    {kRightControlKey, KeySide::Right, ModifierKind::Control, kRightControlMask},
    {kLeftShiftKey, KeySide::Left, ModifierKind::Shift, kLeftShiftMask},
    {kRightShiftKey, KeySide::Right, ModifierKind::Shift, kRightShiftMask},
    {kLeftCommandKey, KeySide::Left, ModifierKind::Command, kLeftCommandMask},
    {kRightCommandKey, KeySide::Right, ModifierKind::Command, kRightCommandMask},
    {kLeftOptionKey, KeySide::Left, ModifierKind::Option, kLeftOptionMask},
    {kRightOptionKey, KeySide::Right, ModifierKind::Option, kRightOptionMask},
}};

// One report as it travels: bits 0-7 the kind, 8-15 the side, 16-23 the
// modifier, 24-31 zero. Other input is always the code 2.
std::uint32_t modifier_transition_code(TransitionKind kind, KeySide side, ModifierKind modifier);
inline constexpr std::uint32_t kOtherInputCode = 2;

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
  // every event to on_event on this thread and returns only once stop() was
  // called. After TapDisabled the watch is enabled again by reenable().
  virtual void run(const std::function<void(Result<void, PlatformError>)>& started,
                   const std::function<void(const TapEvent&)>& on_event) = 0;
  virtual void reenable() = 0;
  // Any thread: makes a running run() return soon, and a later one return
  // right after its start report.
  virtual void stop() = 0;
};

using ModifierSink = std::function<void(std::uint32_t code)>;
using TapStartSender = std::function<void(Result<void, PlatformError>)>;

struct HeldKey {
  KeySide side;
  ModifierKind modifier;
  bool operator==(const HeldKey&) const = default;
};

// Owned by the tap callback and touched only on the tap thread.
struct ModifierTapState {
  ModifierSink sink;
  // Set once the tap runs; a disabled tap is enabled again through it.
  ModifierEventTap* tap = nullptr;
  // The keys down as of the last flags-changed event, in table order.
  std::vector<HeldKey> held;
};

// Turns one event into reports to the sink (see the file's header).
void modifier_tap_callback(ModifierTapState& state, const TapEvent& event);

// The body of the tap thread: runs the tap, sends its start result once
// through `started`, then feeds every event through modifier_tap_callback.
void run_modifier_tap_loop(ModifierEventTap& tap, ModifierSink sink, const TapStartSender& started);

}  // namespace kivo::platform
