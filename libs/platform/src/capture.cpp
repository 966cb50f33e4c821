/*
 * Gets the selected text from accessibility or, failing that, by posting the copy chord and
 * polling the pasteboard. The chord borrows the user's clipboard, so copy_selection_now holds the
 * pasteboard lock across snapshot, clear, chord, poll and restore. copy_with_chord and
 * watch_for_late_copy neither lock nor save anything themselves; that is left to their caller.
 */
#include "kivo/platform/capture.hpp"

#include "kivo/core/text.hpp"

namespace kivo::platform {

namespace {

// Waits for the copy chord's target (the process `app`, when given) to put a string on the
// pasteboard.
std::optional<std::string> poll_for_copied_text(const Desktop& desktop, std::int64_t baseline,
                                                std::optional<std::int64_t> app) {
  Pasteboard& board = desktop.pasteboard;
  for (int attempt = 0; attempt < kCopyPollAttempts; ++attempt) {
    desktop.clock.sleep_for(kCopyPollInterval);
    if (board.change_count() == baseline) continue;
    // A change made by another process is not the answer to the chord, so polling goes on.
    if (app && !board.taken_by_since(*app, baseline)) continue;
    if (auto text = board.read_string(); text && !text->empty()) return text;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>, PlatformError> copy_with_chord(const Desktop& desktop,
                                                                  std::optional<std::int64_t> app) {
  // Taken before the chord is posted, so that this clear is not mistaken for the application's
  // copy.
  auto baseline = desktop.pasteboard.clear_contents();
  if (auto posted = post_command_key(desktop.keys, desktop.clock, kKeyCodeC); !posted) {
    return unexpected(std::move(posted).error());
  }
  return poll_for_copied_text(desktop, baseline, app);
}

void watch_for_late_copy(const Desktop& desktop, const PasteboardSnapshot& users) {
  // The caller has already restored the clipboard, so the count includes that restore and only a
  // later change triggers another.
  auto baseline = desktop.pasteboard.change_count();
  for (int attempt = 0; attempt < kLateCopyWatchAttempts; ++attempt) {
    desktop.clock.sleep_for(kLateCopyWatchInterval);
    if (desktop.pasteboard.change_count() != baseline) {
      restore_pasteboard(desktop.pasteboard, users);
      return;
    }
  }
}

Result<std::optional<std::string>, PlatformError> copy_selection_now(const Desktop& desktop,
                                                                     std::optional<std::int64_t> app) {
  auto guard = lock_pasteboard();
  auto& board = desktop.pasteboard;
  if (!board.is_available()) {
    return unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription));
  }
  // The copy chord takes the clipboard from the user; what the snapshot lacks would not come back
  // with the restore. Better not to read the selection this way.
  auto snapshot = snapshot_pasteboard(board, desktop.clock, SnapshotLimits{});
  if (!snapshot.complete) return unexpected(PlatformError::other(kClipboardNotSavedForRead));
  auto copied = copy_with_chord(desktop, app);
  // Runs before the result is looked at, so a chord that failed to post gives the clipboard back
  // too.
  restore_pasteboard(board, snapshot);
  // The chord went out but no text came in time: a slow application may still copy over the
  // restored contents.
  if (copied && !*copied) watch_for_late_copy(desktop, snapshot);
  return copied;
}

Result<std::string, PlatformError> capture_selection(const Desktop& desktop) {
  if (!desktop.accessibility.is_trusted()) {
    return unexpected(PlatformError::permission_required(kAccessibilityPermission));
  }
  if (auto selected = read_selected_text(desktop.accessibility)) {
    // Trimming serves the test only: " a " is returned with its spaces, while a blank selection
    // falls through to the chord.
    if (!core::trim(*selected).empty()) return std::move(*selected);
  }
  if (desktop.accessibility.copy_chord_unsafe()) return unexpected(PlatformError::no_selection());
  auto copied = copy_selection_now(desktop);
  if (!copied) return unexpected(std::move(copied).error());
  if (*copied) return std::move(**copied);
  return unexpected(PlatformError::no_selection());
}

}  // namespace kivo::platform
