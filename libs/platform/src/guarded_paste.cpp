// Pasting a translation over a selection that is still what was translated, the user's clipboard
// put back afterwards.
#include "kivo/platform/guarded_paste.hpp"

#include <cstdint>
#include <functional>
#include <optional>

#include "kivo/core/error.hpp"
#include "kivo/core/text.hpp"
#include "kivo/platform/pending_restore.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/selection_seen.hpp"

namespace kivo::platform {

namespace {

// How many times a paste is made while the application leaves it out (Chromium drops about one
// in four of them, each on its own).
constexpr int kPasteAttempts = 3;

using FetchCount = std::function<std::int64_t()>;

// Waits until nobody counted has fetched the clipboard for `quiet` checks in a row, or `limit`
// checks have passed; no longer once the program's end has put the user's contents back.
void wait_for_quiet(const Desktop& desktop, const FetchCount& fetches, int quiet, int limit) {
  PendingRestore& pending = desktop.pasteboard.pending_restore();
  std::int64_t seen = fetches();
  int unchanged = 0;
  for (int check = 0; check < limit && unchanged < quiet && !pending.settled(); ++check) {
    desktop.clock.sleep_for(kPasteFetchInterval);
    const std::int64_t now = fetches();
    unchanged = now == seen ? unchanged + 1 : 0;
    seen = now;
  }
}

// Waits until the application fetched the pasted text (or the checks run out, or the program's
// end put the user's contents back): putting them back sooner would paste those instead. Says
// whether it was fetched.
bool wait_for_fetch(const Desktop& desktop, const FetchCount& fetches, std::int64_t fetched_before) {
  PendingRestore& pending = desktop.pasteboard.pending_restore();
  for (int check = 0; check < kPasteFetchChecks && !pending.settled(); ++check) {
    if (fetches() != fetched_before) return true;
    desktop.clock.sleep_for(kPasteFetchInterval);
  }
  return fetches() != fetched_before;
}

// Whether the selection is still the text, as far as the focused element shows it: byte for byte
// where its text shows the selection; where the application shows no text, what it last selected
// must agree (the copy chord shows the selection itself).
Result<void, PlatformError> still_selected(const SelectionRead& read, std::string_view grabbed) {
  switch (read.sight) {
    case SelectionSight::Shown:
      return check_replace_guard(ReplaceGuardKind::Selection, read.text, grabbed);
    case SelectionSight::LastSelected:
      if (read.text && copy_agrees_with_primary(grabbed, *read.text)) return {};
      break;
    case SelectionSight::Unsure:
      break;
  }
  return unexpected(PlatformError::other(kSelectionChangedMessage));
}

// What one paste came to, as far as can be seen.
enum class Pasted {
  Taken,
  // Fetched, but nothing showed where it went.
  TakenUnchecked,
  // The selection that was to be replaced is still there, whole: the application fetched the
  // paste but did not put it in.
  SelectionStays,
};

// What the paste left, asked where only the copy chord of the process `app` shows the selection:
// the chord is handled after the paste key, so what it copies is what the paste left. Nothing
// copied: the selection went, as a paste leaves it, unless the user clicked or pressed a key there
// since `before_key`. The user's contents, back on the clipboard, go back again after the copy.
Pasted look_after_paste(const Desktop& desktop, std::string_view grabbed, const PasteboardSnapshot& users,
                        std::optional<std::int64_t> app, InputMark before_key) {
  auto copied = copy_with_chord(desktop, app);
  restore_pasteboard(desktop.pasteboard, users);
  if (copied && !*copied) watch_for_late_copy(desktop, users);
  if (!copied || desktop.accessibility.user_acted_since(before_key)) return Pasted::TakenUnchecked;
  if (!*copied || core::trim(**copied).empty()) return Pasted::Taken;
  if (copy_agrees_with_primary(**copied, grabbed)) return Pasted::SelectionStays;
  // Other text: a page that copies the caret's line with nothing selected, or a selection the
  // paste left behind; neither shows where the translation went.
  return Pasted::TakenUnchecked;
}

Result<Pasted, PlatformError> paste_once(const Desktop& desktop, std::string_view grabbed,
                                         std::string_view translation) {
  Accessibility& ax = desktop.accessibility;
  if (ax.copy_chord_unsafe()) return unexpected(PlatformError::not_writable(kSelectionReadOnly));
  // Without the application's process every reader counts, and every copy, as the best guess
  // there is.
  const std::optional<std::int64_t> pid = focused_app_process(ax);
  // Where the application shows no text, only its copy chord shows what is selected now.
  const SelectionRead selected = read_selection(ax.focused_element().get());
  const bool by_copy = selected.sight == SelectionSight::LastSelected;
  if (by_copy && !ax.copy_chord_copies_only_selection()) {
    return unexpected(selection_not_shown(ax));
  }
  auto unchanged = still_selected(selected, grabbed);
  if (!unchanged) return unexpected(std::move(unchanged).error());

  auto lock = lock_pasteboard();
  Pasteboard& board = desktop.pasteboard;
  if (!board.is_available()) {
    return unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription));
  }
  // What the snapshot lacks would be gone after the restore: better no replacement.
  PasteboardSnapshot users = snapshot_pasteboard(board, desktop.clock, SnapshotLimits{});
  if (!users.complete) return unexpected(PlatformError::other(kClipboardNotSaved));
  if (by_copy) {
    // The selection is copied once more, right before the paste: it must still be the text.
    // (The translation goes on the clipboard next, in place of the copy; the user's contents come
    // back after the paste.)
    auto copied = copy_with_chord(desktop, pid);
    if (!copied || !*copied || !copy_agrees_with_primary(**copied, grabbed)) {
      restore_pasteboard(board, users);
      if (!copied) return unexpected(std::move(copied).error());
      if (!*copied) watch_for_late_copy(desktop, users);
      return unexpected(PlatformError::other(kSelectionChangedMessage));
    }
  }
  // Kept for the look after the paste, which takes the clipboard once more.
  const std::optional<PasteboardSnapshot> users_again = by_copy ? std::optional(users) : std::nullopt;
  // Kept where the program's end finds it: a quit meanwhile puts the user's contents back itself.
  PendingRestore& pending = board.pending_restore();
  auto written = pending.write(translation, std::move(users));
  // The user's contents go back only over our translation: a program that took the clipboard
  // meanwhile (the user copied something) keeps it.
  auto refuse = [&](PlatformError error) -> Result<Pasted, PlatformError> {
    pending.restore();
    return unexpected(std::move(error));
  };
  if (!written.result) return refuse(std::move(written.result).error());

  // The application owned the clipboard with its copy a moment ago: a paste soon after it lost it
  // may insert that copy again (Chromium does, while it still takes the clipboard for its own).
  if (by_copy) desktop.clock.sleep_for(kAfterOwnCopySettle);
  const FetchCount fetches = [&board, pid] {
    return pid ? board.fetch_count_of(*pid) : board.fetch_count();
  };
  // The application's read of the new contents as a watcher is not the paste: only reads after
  // it is done count. A browser can take a while to read them, and reads them again on the paste.
  wait_for_quiet(desktop, fetches, kPasteQuietBeforeChecks, kPasteQuietBeforeLimit);
  // The snapshot and the waits took a while: the key must reach the same selection in the same
  // application that the translation was made for.
  desktop.keys.wait_for_keys_up();
  if (focused_app_process(ax) != pid) return refuse(paste_target_changed());
  const InputMark looked = by_copy ? InputMark{} : ax.input_mark();
  if (auto same = still_selected(read_selection(ax.focused_element().get()), grabbed); !same) {
    return refuse(std::move(same).error());
  }
  // A click or a caret key of the user's since the last look may have given the selection up
  // without a sign: where only a copy showed it, the look was the copy chord before the waits, and
  // any such input since the application last changed its selection counts.
  if (by_copy ? ax.user_acted_since_selection() : ax.user_acted_since(looked)) {
    return refuse(PlatformError::other(kSelectionChangedMessage));
  }
  // The program's end has put the user's contents back: the key would paste those.
  if (pending.settled()) return refuse(PlatformError::other(kQuittingRefusal));
  // A copy made meanwhile would be what the key pastes: asked of the system, which knows of a
  // copy made a moment ago before our own count does.
  if (!board.still_ours(*written.count)) {
    return refuse(clipboard_taken_over());
  }
  const std::int64_t fetched = fetches();
  const InputMark before_key = by_copy ? ax.input_mark() : InputMark{};
  if (auto posted = pending.post_key([&] { return post_command_key(desktop.keys, desktop.clock, kKeyCodeV); });
      !posted) {
    return refuse(std::move(posted).error());
  }
  if (!wait_for_fetch(desktop, fetches, fetched)) return refuse(PlatformError::not_writable(kWriteRefused));
  wait_for_quiet(desktop, fetches, kPasteQuietAfterChecks, kPasteQuietAfterLimit);
  const bool users_back = pending.restore();
  if (!users_again) return Pasted::Taken;
  // Only once the user's contents went back over our translation is the clipboard ours to copy
  // with: a copy the user made meanwhile stays, and nothing looks.
  if (!users_back) return Pasted::TakenUnchecked;
  // Where the application shows no text, the paste shows only by what it did to the selection.
  // Chromium now and then drops a paste it fetched (its page gets an empty paste) and leaves the
  // selection as it was: that is no replacement.
  return look_after_paste(desktop, grabbed, *users_again, pid, before_key);
}

}  // namespace

PlatformError paste_target_changed() {
  return PlatformError::other(core::CoreError::target_app_changed().display());
}

Result<ReplaceSeen, PlatformError> paste_over_selection(const Desktop& desktop, std::string_view grabbed,
                                                        std::string_view translation) {
  // A paste that left the selection whole is made again, kPasteAttempts in all: the selection is
  // still the text, which each paste checks anew. One left out every time is the application's
  // refusal.
  for (int attempt = 1;; ++attempt) {
    auto pasted = paste_once(desktop, grabbed, translation);
    if (!pasted) return unexpected(std::move(pasted).error());
    if (*pasted == Pasted::Taken) return ReplaceSeen::Replaced;
    if (*pasted == Pasted::TakenUnchecked) return ReplaceSeen::PastedUnchecked;
    if (attempt == kPasteAttempts) return unexpected(PlatformError::not_writable(kWriteRefused));
  }
}

}  // namespace kivo::platform
