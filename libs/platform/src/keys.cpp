/*
 * Posts a key with the command flag as a down event and then an up event, and pauses before
 * returning so that the next step does not follow at once.
 */
#include "kivo/platform/keys.hpp"

namespace kivo::platform {

namespace {
Result<std::unique_ptr<KeyEvent>, PlatformError> make_event(KeyEvents& keys, std::uint16_t key_code,
                                                            bool key_down) {
  auto source = keys.create_source();
  if (!source) return unexpected(PlatformError::other(kNoKeyEventSource));
  auto event = source->create_keyboard_event(key_code, key_down);
  if (!event) return unexpected(PlatformError::other(kNoKeyEvent));
  event->set_flags(kCommandFlag);
  return event;
}
}  // namespace

Result<void, PlatformError> post_command_key(KeyEvents& keys, Clock& clock, std::uint16_t key_code) {
  auto down = make_event(keys, key_code, true);
  if (!down) return unexpected(std::move(down).error());
  // Both events are made before either is posted: a failure here sends nothing, rather than a
  // press without its release.
  auto up = make_event(keys, key_code, false);
  if (!up) return unexpected(std::move(up).error());
  (*down)->post();
  (*up)->post();
  clock.sleep_for(kKeyChordPause);
  return {};
}

}  // namespace kivo::platform
