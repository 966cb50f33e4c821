// Tracking single modifier keys from the tap's flags-changed events.

#include "kivo/platform/modifier_tap.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace kivo::platform {

// Packs kind from bit 0, side from bit 8 and modifier from bit 16: values 1, 1 and 2 would give
// 0x020101. Other input belongs to no key, so side and modifier are ignored for it.
std::uint32_t modifier_transition_code(TransitionKind kind, KeySide side, ModifierKind modifier) {
  if (kind == TransitionKind::OtherInput) return kOtherInputCode;
  return static_cast<std::uint32_t>(kind) | (static_cast<std::uint32_t>(side) << 8) |
         (static_cast<std::uint32_t>(modifier) << 16);
}

namespace {

bool contains(const std::vector<HeldKey>& keys, const HeldKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void report(const ModifierTapState& state, TransitionKind kind, const HeldKey& key) {
  state.sink(modifier_transition_code(kind, key.side, key.modifier));
}

// Compares the keys whose device bits are set now with those held before and reports the
// differences. The key the event names is left out of both comparisons and reported last, so
// changes whose own events were missed come out ahead of it.
void on_flags_changed(ModifierTapState& state, const TapEvent& event) {
  std::vector<HeldKey> now;
  for (const auto& row : modifier_key_table) {
    if (event.flags & row.device_mask) now.push_back({row.side, row.modifier});
  }
  const auto own_row = std::find_if(modifier_key_table.begin(), modifier_key_table.end(),
                                    [&](const ModifierKeyRow& row) { return row.key_code == event.key_code; });
  std::optional<HeldKey> own;
  TransitionKind own_kind = TransitionKind::Release;
  if (own_row != modifier_key_table.end()) {
    own = HeldKey{own_row->side, own_row->modifier};
    own_kind = (event.flags & own_row->device_mask) ? TransitionKind::Press : TransitionKind::Release;
  }

  std::vector<std::pair<TransitionKind, HeldKey>> reports;
  for (const auto& key : state.held) {
    if (!contains(now, key) && key != own) reports.emplace_back(TransitionKind::Release, key);
  }
  for (const auto& key : now) {
    if (!contains(state.held, key) && key != own) reports.emplace_back(TransitionKind::Press, key);
  }
  if (own) {
    // A press of a key we believed held: its release was missed.
    if (own_kind == TransitionKind::Press && contains(state.held, *own)) {
      reports.emplace_back(TransitionKind::Release, *own);
    }
    // Sent even if the key was not held: a release whose press was missed still reaches the sink.
    reports.emplace_back(own_kind, *own);
  }
  // Updated before the sink runs, so the sink is called with the new state in place.
  state.held = std::move(now);
  for (const auto& [kind, key] : reports) report(state, kind, key);
}

}  // namespace

void modifier_tap_callback(ModifierTapState& state, const TapEvent& event) {
  switch (event.type) {
    case TapEvent::Type::TapDisabled: {
      // Releases may go unseen while the tap is off, so every held key is released here rather
      // than left stuck. One still down at the next flags change is reported as pressed again.
      if (state.tap) state.tap->reenable();
      auto held = std::move(state.held);
      state.held.clear();
      for (const auto& key : held) report(state, TransitionKind::Release, key);
      return;
    }
    case TapEvent::Type::FlagsChanged:
      on_flags_changed(state, event);
      return;
    case TapEvent::Type::KeyDown:
    case TapEvent::Type::MouseDown:
      state.sink(kOtherInputCode);
      return;
  }
}

void run_modifier_tap_loop(ModifierEventTap& tap, ModifierSink sink, const TapStartSender& started) {
  // Both callbacks refer to this local state, so tap.run must not call them after it returns.
  ModifierTapState state{std::move(sink), nullptr, {}};
  tap.run(
      [&](Result<void, PlatformError> result) {
        // Set only after a successful start; until then the callback has no tap to re-enable.
        if (result.ok()) state.tap = &tap;
        started(std::move(result));
      },
      [&](const TapEvent& event) { modifier_tap_callback(state, event); });
}

}  // namespace kivo::platform
