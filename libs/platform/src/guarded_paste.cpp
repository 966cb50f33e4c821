// Pasting a translation over a selection that is still what was translated, the user's clipboard
// put back afterwards.
#include "kivo/platform/guarded_paste.hpp"

#include "kivo/platform/replace.hpp"

namespace kivo::platform {

namespace {

// Waits until nobody has fetched the clipboard for `quiet` checks in a row, or `limit` checks
// have passed.
void wait_for_quiet(const Desktop& desktop, int quiet, int limit) {
  std::int64_t seen = desktop.pasteboard.fetch_count();
  int unchanged = 0;
  for (int check = 0; check < limit && unchanged < quiet; ++check) {
    desktop.clock.sleep_for(kPasteFetchInterval);
    const std::int64_t now = desktop.pasteboard.fetch_count();
    unchanged = now == seen ? unchanged + 1 : 0;
    seen = now;
  }
}

// Waits until another application fetched the pasted text (or the checks run out): putting the
// user's contents back sooner would paste those instead. Says whether it was fetched.
bool wait_for_fetch(const Desktop& desktop, std::int64_t fetched_before) {
  for (int check = 0; check < kPasteFetchChecks; ++check) {
    if (desktop.pasteboard.fetch_count() != fetched_before) return true;
    desktop.clock.sleep_for(kPasteFetchInterval);
  }
  return false;
}

}  // namespace

Result<void, PlatformError> paste_over_selection(const Desktop& desktop, std::string_view grabbed,
                                                 std::string_view translation) {
  Accessibility& ax = desktop.accessibility;
  if (ax.copy_chord_unsafe()) return unexpected(PlatformError::not_writable(kSelectionReadOnly));
  auto unchanged = check_replace_guard(ReplaceGuardKind::Selection, read_selected_text(ax), grabbed);
  if (!unchanged) return unchanged;

  auto lock = lock_pasteboard();
  Pasteboard& board = desktop.pasteboard;
  if (!board.is_available()) {
    return unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription));
  }
  const PasteboardSnapshot users = snapshot_pasteboard(board);
  if (auto written = write_clipboard_text(board, translation); !written) {
    restore_pasteboard(board, users);
    return written;
  }
  // A watcher's read of the new contents is not the paste: only reads after the watchers are
  // done count. A browser can take a while to read them, and reads them again on the paste.
  wait_for_quiet(desktop, kPasteQuietBeforeChecks, kPasteQuietBeforeLimit);
  const std::int64_t fetched = board.fetch_count();
  if (auto posted = post_command_key(desktop.keys, desktop.clock, kKeyCodeV); !posted) {
    restore_pasteboard(board, users);
    return posted;
  }
  if (wait_for_fetch(desktop, fetched)) wait_for_quiet(desktop, kPasteQuietAfterChecks, kPasteQuietAfterLimit);
  restore_pasteboard(board, users);
  return {};
}

}  // namespace kivo::platform
