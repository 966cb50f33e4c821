// The selection a replacement may write over: the focused text's, or the copy chord's where the
// application shows no text.
#include "kivo/platform/selection_seen.hpp"

#include "kivo/core/text.hpp"
#include "kivo/platform/replace.hpp"

namespace kivo::platform {

bool copy_agrees_with_primary(std::string_view copied, std::string_view primary) {
  const std::string copy = core::plain_line_breaks(core::trim(copied));
  return !copy.empty() && copy == core::plain_line_breaks(core::trim(primary));
}

PlatformError selection_not_shown(Accessibility& ax) {
  return PlatformError::not_writable(ax.accessibility_switch_shows_text() ? kSelectionNotShown
                                                                           : kSelectionNotShownWhateverTheSwitch);
}

std::string keep_blanks_of_copy(std::string_view copied, std::string_view translation) {
  std::string_view kept = copied;
  const auto one_break = [](std::string_view text) -> std::size_t {
    if (text.ends_with("\r\n")) return 2;
    if (text.ends_with('\n')) return 1;
    return 0;
  };
  if (const std::size_t last = one_break(kept); last > 0 && one_break(kept.substr(0, kept.size() - last)) > 0) {
    kept.remove_suffix(last);
  }
  return keep_surrounding_blanks(kept, translation);
}

Result<std::optional<SeenSelection>, PlatformError> selection_seen_now(const Desktop& desktop,
                                                                       const SelectionRead& read) {
  switch (read.sight) {
    case SelectionSight::Shown:
      if (!read.text || core::trim(*read.text).empty()) return std::optional<SeenSelection>{};
      return std::optional<SeenSelection>{SeenSelection{*read.text, false}};
    case SelectionSight::Unsure:
      return unexpected(PlatformError::not_writable(kSelectionNotSeenWhole));
    case SelectionSight::LastSelected:
      // Nothing selected last either: nothing is selected now.
      if (!read.text || core::trim(*read.text).empty()) return std::optional<SeenSelection>{};
      break;
  }
  Accessibility& ax = desktop.accessibility;
  // A terminal's selection is its output, never text to write over; nor does a chord go there.
  if (ax.copy_chord_unsafe()) return unexpected(PlatformError::not_writable(kSelectionReadOnly));
  if (!ax.copy_chord_copies_only_selection()) return unexpected(selection_not_shown(ax));
  // Only the application's own copy shows its selection: a clipboard manager may fill the
  // clipboard the chord empties with what PRIMARY holds.
  auto copied = copy_selection_now(desktop, focused_app_process(ax));
  if (!copied) return unexpected(std::move(copied).error());
  // Nothing copied: nothing is selected now, whatever PRIMARY holds.
  if (!*copied || core::trim(**copied).empty()) return std::optional<SeenSelection>{};
  // A copy that is not what PRIMARY holds (a page's script selected other words, which PRIMARY
  // does not get) leaves it unsure what the selection is.
  if (!copy_agrees_with_primary(**copied, *read.text)) {
    return unexpected(PlatformError::not_writable(kSelectionNotSeenWhole));
  }
  // A page's code editor copies the caret's line with nothing selected, which agrees with PRIMARY
  // when the caret is in the line selected last: a click or a caret key since the application last
  // changed its selection may have given it up.
  if (ax.user_acted_since_selection()) return unexpected(PlatformError::not_writable(kSelectionMayBeGone));
  return std::optional<SeenSelection>{SeenSelection{std::move(**copied), true}};
}

}  // namespace kivo::platform
