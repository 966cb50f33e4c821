// Writing the panel's translation over its source, committing the compose window's result, and
// bringing an application to the front for either.
#include "kivo/desktop/commands/write_back.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "kivo/core/error.hpp"
#include "kivo/core/text.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/panel.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/guarded_paste.hpp"
#include "kivo/platform/keys.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/selection_seen.hpp"

namespace kivo::desktop {
namespace {

// A signed 32-bit decimal number, an optional sign and digits only.
std::optional<std::int32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::string write_back_failed(const platform::PlatformError& error) {
  return core::core_error_display(core::CoreError::write_back_failed(platform::platform_error_display(error)));
}

std::optional<std::string> focused_pid(const AppHandle& app) {
  return platform::focused_app_pid(app.desktop().accessibility);
}

Reply null_reply() { return std::string("null"); }

}  // namespace

void activate_app(const AppHandle& app, std::string_view pid_text) {
  const auto pid = parse_pid(pid_text);
  if (!pid || *pid <= 0) return;
  const DesktopServices& desktop = app.desktop();
  if (!desktop.accessibility.bring_to_front(*pid)) return;
  for (int check = 0; check < kActivateChecks; ++check) {
    desktop.clock.sleep_for(kActivateCheckInterval);
    if (focused_pid(app) == pid_text) {
      desktop.clock.sleep_for(kActivateSettle);
      return;
    }
  }
}

Reply replace_source(const AppHandle& app, std::string_view text, const std::optional<std::string>& source) {
  // A blank text is no translation: written over the selection it would delete it.
  if (core::trim(text).empty()) {
    return kivo::unexpected(core::CoreError::unexpected_response(std::string(core::kEmptyStreamText)).display());
  }
  platform::Accessibility& ax = app.desktop().accessibility;
  const std::optional<std::string> owner = *app.state().panel_owner.lock();
  const std::string own = own_pid_text();
  // Without a recorded owner the panel's text came from no application we could write back
  // into: writing into whatever has the focus now would put the translation in the wrong place.
  if (!owner || *owner == own) return kivo::unexpected(std::string(kNotFromAnotherApp));
  if (focused_pid(app) == own) activate_app(app, *owner);

  if (!platform::is_same_app(owner, focused_pid(app))) {
    return kivo::unexpected(core::CoreError::target_app_changed().display());
  }
  if (!ax.is_trusted()) {
    return kivo::unexpected(
        write_back_failed(platform::PlatformError::permission_required(platform::kAccessibilityPermission)));
  }
  // One element from the check to the write: what was checked is what gets written.
  const std::unique_ptr<platform::AccessibleElement> element = ax.focused_element();
  const platform::Settability settable =
      platform::is_attribute_settable(element.get(), platform::kSelectedTextAttribute);
  const platform::SelectionRead read = platform::read_selection(element.get());
  // Where the application shows no text, what it reads is the text last selected: only the paste,
  // which copies the selection once more, can tell whether it is still the source.
  const bool by_copy = read.sight == platform::SelectionSight::LastSelected;
  const std::optional<std::string>& selected = read.text;
  if (selected && !by_copy && settable == platform::Settability::NotSettable) {
    return kivo::unexpected(
        write_back_failed(platform::PlatformError::not_writable(platform::kSelectionReadOnly)));
  }
  // The translation goes only over the text it was made from: the user may have selected
  // another line since, and a selection that cannot be read, or no source to compare it with,
  // could be anything.
  if (!source) {
    return kivo::unexpected(write_back_failed(platform::PlatformError::other(platform::kSelectionChangedMessage)));
  }
  // The selection's own surrounding blanks (a paragraph's break) stay in the document.
  const std::string kept =
      by_copy ? platform::keep_blanks_of_copy(*source, text) : platform::keep_surrounding_blanks(*source, text);
  if (!by_copy) {
    if (auto same = platform::check_replace_guard(platform::ReplaceGuardKind::Selection, selected, *source); !same) {
      return kivo::unexpected(write_back_failed(same.error()));
    }
    const platform::WriteOutcome outcome =
        platform::write_attribute(element.get(), app.desktop().clock, platform::kSelectedTextAttribute, kept);
    if (outcome == platform::WriteOutcome::Written) return null_reply();
    // Once an edit went out the text may be in the document already, in part or altered, or still
    // land there: pasting it too would put it there twice.
    if (outcome != platform::WriteOutcome::Refused) {
      return kivo::unexpected(write_back_failed(platform::write_refusal(outcome)));
    }
  }

  // The element refused the text and left the document as it was, or shows no text: paste it over
  // the selection, which the paste checks once more is still the source.
  auto pasted = platform::paste_over_selection(app.desktop().desktop(), *source, kept);
  if (!pasted) {
    if (pasted.error() == platform::paste_target_changed()) {
      return kivo::unexpected(core::CoreError::target_app_changed().display());
    }
    return kivo::unexpected(write_back_failed(pasted.error()));
  }
  // The page says replaced only for a replacement seen; a paste nobody saw land is told apart.
  if (*pasted == platform::ReplaceSeen::PastedUnchecked) return std::string(R"("pastedUnchecked")");
  return null_reply();
}

Reply compose_commit(const AppHandle& app, std::string_view text, bool paste) {
  if (core::trim(text).empty()) return kivo::unexpected(std::string(kNothingToTranslate));
  const DesktopServices& desktop = app.desktop();
  if (auto copied = platform::copy_to_clipboard(desktop.pasteboard, text); !copied) {
    return kivo::unexpected(platform::platform_error_display(copied.error()));
  }
  app.shell().hide_window("compose");
  if (!paste) return null_reply();

  const std::optional<std::string> target = *app.state().compose_target.lock();
  if (target) {
    activate_app(app, *target);
    if (focused_pid(app) == target) {
      if (auto posted = platform::post_command_key(desktop.keys, desktop.clock, platform::kKeyCodeV);
          !posted) {
        return kivo::unexpected(platform::platform_error_display(posted.error()));
      }
      return null_reply();
    }
  }
  report_panel_error(app, kComposeNotPasted);
  return kivo::unexpected(std::string(kComposeNotPasted));
}

}  // namespace kivo::desktop
