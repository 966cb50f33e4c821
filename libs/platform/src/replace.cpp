#include "kivo/platform/replace.hpp"

#include "kivo/core/text.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/platform/guarded_paste.hpp"
#include "kivo/platform/selection_seen.hpp"

namespace kivo::platform {

Result<void, PlatformError> check_replace_guard(ReplaceGuardKind kind,
                                                const std::optional<std::string>& current,
                                                std::string_view grabbed) {
  if (current && *current == grabbed) return {};
  return unexpected(PlatformError::other(kind == ReplaceGuardKind::Selection
                                             ? kSelectionChangedMessage
                                             : kFieldChangedMessage));
}

PlatformError write_refusal(WriteOutcome outcome) {
  // A write that may have left both texts in the document says so: the user has to look.
  if (outcome == WriteOutcome::RefusedAfterEdit || outcome == WriteOutcome::Unconfirmed) {
    return PlatformError::other(kWriteMayHoldBoth);
  }
  return PlatformError::not_writable(kWriteRefused);
}

bool is_same_app(const std::optional<std::string>& recorded_pid,
                 const std::optional<std::string>& current_pid) {
  if (!recorded_pid) return true;
  if (!current_pid) return false;
  return *recorded_pid == *current_pid;
}

bool rewritable_as_text(std::string_view value) {
  return value.find(kObjectReplacementCharacter) == std::string_view::npos;
}

std::string keep_surrounding_blanks(std::string_view grabbed, std::string_view translation) {
  const std::string_view core_text = core::trim(translation);
  const std::string_view grabbed_text = core::trim(grabbed);
  if (core_text.empty() || grabbed_text.empty()) return std::string(translation);
  const auto before = static_cast<std::size_t>(grabbed_text.data() - grabbed.data());
  const std::size_t after = grabbed.size() - before - grabbed_text.size();
  std::string kept;
  kept.reserve(before + core_text.size() + after);
  kept.append(grabbed.substr(0, before));
  kept.append(core_text);
  kept.append(grabbed.substr(grabbed.size() - after));
  return kept;
}

namespace {

Result<ReplaceSeen, PlatformError> write_back(const Desktop& desktop, TextOrigin origin,
                                       std::string_view grabbed, std::string_view translation) {
  Accessibility& ax = desktop.accessibility;
  if (!ax.is_trusted()) {
    return unexpected(PlatformError::permission_required(kAccessibilityPermission));
  }
  const bool selection = origin == TextOrigin::SelectedText;
  const auto attribute = selection ? kSelectedTextAttribute : kValueAttribute;
  // One element from the check to the write: what was checked is what gets written, however the
  // look for the focused element would come out a moment later.
  const std::unique_ptr<AccessibleElement> element = ax.focused_element();

  switch (is_attribute_settable(element.get(), attribute)) {
    case Settability::NotSettable:
      return unexpected(
          PlatformError::not_writable(selection ? kSelectionReadOnly : kFieldNotRewritable));
    case Settability::Undetermined:
      // Many applications cannot say whether a selection is settable yet
      // accept the write; a whole field value gets no such benefit of the doubt.
      if (!selection) return unexpected(PlatformError::not_writable(kFieldNotRewritable));
      break;
    case Settability::Settable:
      break;
  }

  // Where the application shows no text, its copy chord is what shows the selection now: the
  // paste copies it once more and checks it.
  // One read of the selection serves both: how it is known, and what it is.
  const SelectionRead current =
      selection ? read_selection(element.get()) : SelectionRead{read_text_attribute(element.get(), attribute)};
  if (current.sight == SelectionSight::LastSelected) {
    return paste_over_selection(desktop, grabbed, keep_blanks_of_copy(grabbed, translation));
  }
  auto guard = check_replace_guard(
      selection ? ReplaceGuardKind::Selection : ReplaceGuardKind::FieldValue, current.text, grabbed);
  if (!guard) return unexpected(std::move(guard).error());

  const std::string kept = keep_surrounding_blanks(grabbed, translation);
  const WriteOutcome outcome = write_attribute(element.get(), desktop.clock, attribute, kept);
  if (outcome == WriteOutcome::Written) return ReplaceSeen::Replaced;
  if (outcome != WriteOutcome::Refused || !selection) return unexpected(write_refusal(outcome));
  // Browsers, Qt and Electron applications often take no written text (or show none without
  // the accessibility switch) while the selection is right there: paste over it instead.
  return paste_over_selection(desktop, grabbed, kept);
}

}  // namespace

Result<ReplaceSeen, core::CoreError> replace_selection(const Desktop& desktop,
                                                const std::optional<std::string>& recorded_pid,
                                                TextOrigin origin, std::string_view grabbed,
                                                std::string_view translation) {
  // A blank translation is no translation: written, it would delete the user's text. Whatever
  // let it through, nothing is read or written for it.
  if (core::trim(translation).empty()) {
    return unexpected(core::CoreError::unexpected_response(std::string(core::kEmptyStreamText)));
  }
  if (!is_same_app(recorded_pid, focused_app_pid(desktop.accessibility))) {
    return unexpected(core::CoreError::target_app_changed());
  }
  // The field must still hold exactly the grabbed value to be written: its objects are in that.
  if (origin == TextOrigin::FocusedValue && !rewritable_as_text(grabbed)) {
    return unexpected(core::CoreError::write_back_failed(
        platform_error_display(PlatformError::not_writable(kFieldNotRewritable))));
  }
  auto written = write_back(desktop, origin, grabbed, translation);
  if (!written) {
    if (written.error() == paste_target_changed()) return unexpected(core::CoreError::target_app_changed());
    return unexpected(core::CoreError::write_back_failed(platform_error_display(written.error())));
  }
  return *written;
}

}  // namespace kivo::platform
