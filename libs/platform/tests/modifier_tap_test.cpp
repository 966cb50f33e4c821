/*
 * Feeds scripted tap events through run_modifier_tap_loop and compares the numeric codes it
 * reports. The loop carries state from one event to the next: it remembers which modifier keys are
 * held and checks each flags event against that memory, so a code depends on the events before it.
 * Results come back through two callbacks, one for the codes and one for the outcome of starting
 * the tap. The simulated tap also counts how often it was enabled again.
 */
#include <gtest/gtest.h>

#include "kivo/platform/modifier_tap.hpp"
#include "kivo/platform/testing/sim_media.hpp"

namespace kivo::platform {
namespace {

// The flags tell which modifiers are down after the change, so a release carries its key's bit
// cleared, while key_code names the key that moved.
TapEvent flags_changed(std::uint16_t key_code, std::uint64_t flags) {
  return TapEvent{TapEvent::Type::FlagsChanged, key_code, flags};
}
TapEvent key_down() { return TapEvent{TapEvent::Type::KeyDown, 0, 0}; }
TapEvent mouse_down() { return TapEvent{TapEvent::Type::MouseDown, 0, 0}; }
TapEvent tap_disabled() { return TapEvent{TapEvent::Type::TapDisabled, 0, 0}; }

// Packs a transition into one number: the kind in the low byte, the side in the next and the
// modifier from bit 16 up. Releasing the right command key gives 1 | 1 << 8 | 3 << 16 = 0x30101.
constexpr std::uint32_t code(TransitionKind kind, KeySide side, ModifierKind modifier) {
  return static_cast<std::uint32_t>(kind) | (static_cast<std::uint32_t>(side) << 8) |
         (static_cast<std::uint32_t>(modifier) << 16);
}
constexpr auto kPress = TransitionKind::Press;
constexpr auto kRelease = TransitionKind::Release;
constexpr auto kLeft = KeySide::Left;
constexpr auto kRight = KeySide::Right;

TEST(ModifierTapTest, TransitionCodes) {
  EXPECT_EQ(modifier_transition_code(kPress, kLeft, ModifierKind::Command), 0x30000u);
  EXPECT_EQ(modifier_transition_code(kRelease, kRight, ModifierKind::Command), 0x30101u);
  EXPECT_EQ(modifier_transition_code(kRelease, kLeft, ModifierKind::Option), 0x10001u);
  // Other input has no side or modifier: the ones passed here are ignored and the code is the bare
  // kind, 2.
  EXPECT_EQ(modifier_transition_code(TransitionKind::OtherInput, kRight, ModifierKind::Shift), 2u);
}

TEST(ModifierTapTest, EventsBecomeReports) {
  struct Case {
    const char* name;
    std::vector<TapEvent> events;
    std::vector<std::uint32_t> want;
    int want_reenabled = 0;
  };
  const std::uint64_t both_command = kLeftCommandMask | kRightCommandMask;
  // Flags that disagree with the remembered keys are made up for: a second press of a held key
  // yields a release and then a press, and a key found down or gone without an event of its own
  // gets its missing report. Caps lock has no code itself. A disabled tap releases what was held,
  // here right shift (0x20101) before left option (0x10001) although option went down first.
  const Case cases[] = {
      {"left command pressed and released",
       {flags_changed(kLeftCommandKey, kLeftCommandMask), flags_changed(kLeftCommandKey, 0)},
       {0x30000, 0x30001}},
      {"right shift joins a held left shift",
       {flags_changed(kLeftShiftKey, kLeftShiftMask),
        flags_changed(kRightShiftKey, kLeftShiftMask | kRightShiftMask), flags_changed(kLeftShiftKey, kRightShiftMask)},
       {code(kPress, kLeft, ModifierKind::Shift), code(kPress, kRight, ModifierKind::Shift),
        code(kRelease, kLeft, ModifierKind::Shift)}},
      {"one of both command keys released",
       {flags_changed(kLeftCommandKey, kLeftCommandMask), flags_changed(kRightCommandKey, both_command),
        flags_changed(kLeftCommandKey, kRightCommandMask)},
       {0x30000, 0x30100, 0x30001}},
      {"caps lock while left control stays held",
       {flags_changed(kLeftControlKey, kLeftControlMask), flags_changed(kCapsLockKey, kLeftControlMask)},
       {code(kPress, kLeft, ModifierKind::Control)}},
      {"caps lock whose flags lost the held left option",
       {flags_changed(kLeftOptionKey, kLeftOptionMask), flags_changed(kCapsLockKey, 0)},
       {code(kPress, kLeft, ModifierKind::Option), 0x10001}},
      {"a letter and a click while a modifier is held",
       {flags_changed(kRightControlKey, kRightControlMask), key_down(), mouse_down(),
        flags_changed(kRightControlKey, 0)},
       {code(kPress, kRight, ModifierKind::Control), 2, 2, code(kRelease, kRight, ModifierKind::Control)}},
      {"a press of a key already held: its release was missed",
       {flags_changed(kLeftShiftKey, kLeftShiftMask), flags_changed(kLeftShiftKey, kLeftShiftMask)},
       {code(kPress, kLeft, ModifierKind::Shift), code(kRelease, kLeft, ModifierKind::Shift),
        code(kPress, kLeft, ModifierKind::Shift)}},
      {"a release of a key never held is still reported",
       {flags_changed(kRightOptionKey, 0)},
       {code(kRelease, kRight, ModifierKind::Option)}},
      {"keys the event shows but never reported, before the own key",
       {flags_changed(kLeftCommandKey, kLeftCommandMask | kLeftShiftMask)},
       {code(kPress, kLeft, ModifierKind::Shift), 0x30000}},
      {"tap disabled while left option and right shift are held",
       {flags_changed(kLeftOptionKey, kLeftOptionMask),
        flags_changed(kRightShiftKey, kLeftOptionMask | kRightShiftMask), tap_disabled(),
        flags_changed(kLeftControlKey, kLeftControlMask)},
       {code(kPress, kLeft, ModifierKind::Option), code(kPress, kRight, ModifierKind::Shift), 0x20101,
        0x10001, code(kPress, kLeft, ModifierKind::Control)},
       1},
      {"tap disabled with nothing held", {tap_disabled()}, {}, 1},
  };
  for (const auto& c : cases) {
    testing::SimModifierTap tap;
    tap.events = c.events;
    std::vector<std::uint32_t> codes;
    std::vector<bool> started;
    run_modifier_tap_loop(tap, [&](std::uint32_t value) { codes.push_back(value); },
                          [&](Result<void, PlatformError> result) { started.push_back(result.ok()); });
    // The start is reported once per run, even if the tap is disabled and enabled again on the
    // way.
    EXPECT_EQ(started, std::vector<bool>{true}) << c.name;
    EXPECT_EQ(codes, c.want) << c.name;
    EXPECT_EQ(tap.reenabled, c.want_reenabled) << c.name;
  }
}

TEST(ModifierTapTest, AFailedStartIsReportedOnceAndDeliversNothing) {
  testing::SimModifierTap tap;
  tap.start_failure = PlatformError::permission_required(kInputMonitoringPermission);
  // An event is queued so that the empty code list shows the loop delivered nothing after the
  // failed start, not that there was nothing to report.
  tap.events = {flags_changed(kLeftCommandKey, kLeftCommandMask)};
  std::vector<Result<void, PlatformError>> results;
  std::vector<std::uint32_t> codes;
  run_modifier_tap_loop(tap, [&](std::uint32_t value) { codes.push_back(value); },
                        [&](Result<void, PlatformError> result) { results.push_back(std::move(result)); });
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].ok());
  EXPECT_EQ(platform_error_display(results[0].error()), "需要系统权限：input-monitoring");
  EXPECT_TRUE(codes.empty());
}

}  // namespace
}  // namespace kivo::platform
