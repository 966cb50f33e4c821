#include "kivo/platform/capture.hpp"

#include "kivo/core/text.hpp"

namespace kivo::platform {

namespace {

// Waits for the copy chord's target to put a string on the pasteboard.
std::optional<std::string> poll_for_copied_text(const Desktop& desktop, std::int64_t baseline) {
  for (int attempt = 0; attempt < kCopyPollAttempts; ++attempt) {
    desktop.clock.sleep_for(kCopyPollInterval);
    auto count = desktop.pasteboard.change_count();
    auto text = desktop.pasteboard.read_string();
    if (count != baseline && text && !text->empty()) return text;
  }
  return std::nullopt;
}

// An application that copies after we gave up would leave its copy on the
// pasteboard in place of the user's contents; put them back once more.
void watch_for_late_copy(const Desktop& desktop, const PasteboardSnapshot& snapshot) {
  auto baseline = desktop.pasteboard.change_count();
  for (int attempt = 0; attempt < kLateCopyWatchAttempts; ++attempt) {
    desktop.clock.sleep_for(kLateCopyWatchInterval);
    if (desktop.pasteboard.change_count() != baseline) {
      restore_pasteboard(desktop.pasteboard, snapshot);
      return;
    }
  }
}

}  // namespace

Result<std::string, PlatformError> capture_selection(const Desktop& desktop) {
  if (!desktop.accessibility.is_trusted()) {
    return unexpected(PlatformError::permission_required(kAccessibilityPermission));
  }
  if (auto selected = read_selected_text(desktop.accessibility)) {
    if (!core::trim(*selected).empty()) return std::move(*selected);
  }
  if (desktop.accessibility.copy_chord_unsafe()) return unexpected(PlatformError::no_selection());

  auto guard = lock_pasteboard();
  auto& board = desktop.pasteboard;
  if (!board.is_available()) {
    return unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription));
  }
  // The copy chord takes the clipboard from the user; what the snapshot lacks would not come back
  // with the restore. Better not to read the selection this way.
  auto snapshot = snapshot_pasteboard(board, desktop.clock, SnapshotLimits{});
  if (!snapshot.complete) return unexpected(PlatformError::other(kClipboardNotSavedForRead));
  auto baseline = board.clear_contents();

  auto posted = post_command_key(desktop.keys, desktop.clock, kKeyCodeC);
  if (!posted) {
    restore_pasteboard(board, snapshot);
    return unexpected(std::move(posted).error());
  }

  auto copied = poll_for_copied_text(desktop, baseline);
  restore_pasteboard(board, snapshot);
  if (copied) return std::move(*copied);

  watch_for_late_copy(desktop, snapshot);
  return unexpected(PlatformError::no_selection());
}

}  // namespace kivo::platform
