#include "kivo/platform/replace.hpp"

#include "kivo/platform/guarded_paste.hpp"

namespace kivo::platform {

Result<void, PlatformError> check_replace_guard(ReplaceGuardKind kind,
                                                const std::optional<std::string>& current,
                                                std::string_view grabbed) {
  if (current && *current == grabbed) return {};
  return unexpected(PlatformError::other(kind == ReplaceGuardKind::Selection
                                             ? kSelectionChangedMessage
                                             : kFieldChangedMessage));
}

bool is_same_app(const std::optional<std::string>& recorded_pid,
                 const std::optional<std::string>& current_pid) {
  if (!recorded_pid) return true;
  if (!current_pid) return false;
  return *recorded_pid == *current_pid;
}

namespace {

Result<void, PlatformError> write_back(const Desktop& desktop, TextOrigin origin,
                                       std::string_view grabbed, std::string_view translation) {
  Accessibility& ax = desktop.accessibility;
  if (!ax.is_trusted()) {
    return unexpected(PlatformError::permission_required(kAccessibilityPermission));
  }
  const bool selection = origin == TextOrigin::SelectedText;
  const auto attribute = selection ? kSelectedTextAttribute : kValueAttribute;

  switch (is_attribute_settable(ax, attribute)) {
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

  auto current = selection ? read_selected_text(ax) : read_focused_value(ax);
  auto guard = check_replace_guard(
      selection ? ReplaceGuardKind::Selection : ReplaceGuardKind::FieldValue, current, grabbed);
  if (!guard) return guard;

  switch (write_focused_attribute(ax, desktop.clock, attribute, translation)) {
    case WriteOutcome::Written:
      return {};
    case WriteOutcome::RefusedAfterEdit:
    case WriteOutcome::Unconfirmed:
      // Part of the translation (or an altered form of it) may be in the document already, or a
      // write the application took may still land: a paste now would put it there a second time.
      return unexpected(PlatformError::not_writable(kWriteRefused));
    case WriteOutcome::Refused:
      break;
  }
  if (!selection) return unexpected(PlatformError::not_writable(kWriteRefused));
  // Browsers, Qt and Electron applications often take no written text (or show none without
  // the accessibility switch) while the selection is right there: paste over it instead.
  return paste_over_selection(desktop, grabbed, translation);
}

}  // namespace

Result<void, core::CoreError> replace_selection(const Desktop& desktop,
                                                const std::optional<std::string>& recorded_pid,
                                                TextOrigin origin, std::string_view grabbed,
                                                std::string_view translation) {
  if (!is_same_app(recorded_pid, focused_app_pid(desktop.accessibility))) {
    return unexpected(core::CoreError::target_app_changed());
  }
  auto written = write_back(desktop, origin, grabbed, translation);
  if (!written) {
    if (written.error() == paste_target_changed()) return unexpected(core::CoreError::target_app_changed());
    return unexpected(core::CoreError::write_back_failed(platform_error_display(written.error())));
  }
  return {};
}

}  // namespace kivo::platform
