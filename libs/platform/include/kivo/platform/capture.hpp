#pragma once
// Reading the frontmost application's selection: through the accessibility
// layer when the focused element exposes it, otherwise the way a user would,
// by pressing Command+C and reading the pasteboard, after which the user's
// previous pasteboard contents are put back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/clock.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/platform/keys.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// The desktop services that the selection capture and the replacement use.
struct Desktop {
  Accessibility& accessibility;
  Pasteboard& pasteboard;
  KeyEvents& keys;
  Clock& clock;
};

// Polling for the copied text, then watching for a copy that arrives late.
inline constexpr int kCopyPollAttempts = 20;
inline constexpr std::chrono::milliseconds kCopyPollInterval{20};
inline constexpr int kLateCopyWatchAttempts = 12;
inline constexpr std::chrono::milliseconds kLateCopyWatchInterval{50};

// The copy chord posted to the focused application, and the text it copies: the clipboard is
// cleared first, so that only a copy made now counts. With `app`, only a copy the process `app`
// made counts (see Pasteboard::taken_by_since): a clipboard manager that fills the emptied
// clipboard with what PRIMARY holds would otherwise pass for a copy of a selection long gone.
// None when no text came within the polls. The caller holds the pasteboard lock and has saved the
// user's contents whole; the clipboard is left as the copy left it, for the caller to put them
// back. A failed key post is its error.
Result<std::optional<std::string>, PlatformError> copy_with_chord(const Desktop& desktop,
                                                                  std::optional<std::int64_t> app = std::nullopt);

// After a copy chord that brought nothing: an application that copies after we gave up would
// leave its copy on the clipboard in place of the user's contents, which go back once more then.
void watch_for_late_copy(const Desktop& desktop, const PasteboardSnapshot& users);

// The text the copy chord copies in the focused application now (none: it copied nothing), the
// user's clipboard put back after, under the pasteboard lock (taken here). Not posted when the
// clipboard cannot be saved whole: Other(kClipboardNotSavedForRead), the clipboard untouched.
// The caller makes sure the chord is safe there. `app` as for copy_with_chord.
Result<std::optional<std::string>, PlatformError> copy_selection_now(const Desktop& desktop,
                                                                     std::optional<std::int64_t> app = std::nullopt);

// The selected text (untrimmed), or PermissionRequired, NoSelection or the
// key post's error. No copy chord reaches an application where it is unsafe
// (a terminal): there only the accessibility layer is asked. Nor is one sent
// when the user's clipboard cannot be saved whole (the bounded snapshot the
// guarded paste takes is incomplete, a picture only its owner holds, say): the
// clipboard is left alone and the error is Other(kClipboardNotSavedForRead).
// Blocks for up to about a second on the simulated copy, plus the snapshot.
Result<std::string, PlatformError> capture_selection(const Desktop& desktop);

}  // namespace kivo::platform
