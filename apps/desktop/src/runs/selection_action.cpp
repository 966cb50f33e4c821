// The translate and replace actions: register the panel's request, honour the blacklist, grab
// the selection, show the panel and hand the translation over.

#include <chrono>
#include <cstdio>
#include <utility>

#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/settings/rules.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/selection_seen.hpp"

namespace kivo::desktop {
namespace {

using platform::PlatformError;
using platform::Settability;

// How long an application that shows no text is looked at again before the copy chord is asked.
constexpr int kFocusBackLooks = 8;
constexpr std::chrono::milliseconds kFocusBackInterval{50};

// Replace mode writes only over a selection seen now (the focused text shows it, or the copy
// chord copies it where the application shows no text), else over the whole field when that can
// be rewritten and nothing is selected now. What the application last selected (PRIMARY) may be
// gone: it never starts a replacement.
Result<SelectionGrab, PlatformError> grab_for_replace(const platform::Desktop& desktop) {
  platform::Accessibility& ax = desktop.accessibility;
  SelectionGrab grab;
  grab.source_app_pid = platform::focused_app_pid(ax);
  if (!ax.is_trusted()) return unexpected(PlatformError::permission_required(platform::kAccessibilityPermission));
  // A hotkey's key grab takes the keyboard focus from the application while the key is down (GTK
  // and browsers then mark nothing in it focused): its text shows its selection once the key is
  // up, and a moment later (a browser tells its accessibility bridge late). An application that
  // shows no text is looked at again for a while before its copy chord decides.
  desktop.keys.wait_for_keys_up();
  {
    std::unique_ptr<platform::AccessibleElement> element = ax.focused_element();
    platform::SelectionRead read = platform::read_selection(element.get());
    for (int look = 0; look < kFocusBackLooks && read.sight == platform::SelectionSight::LastSelected; ++look) {
      desktop.clock.sleep_for(kFocusBackInterval);
      element = ax.focused_element();
      read = platform::read_selection(element.get());
    }
    auto seen = platform::selection_seen_now(desktop, read);
    if (!seen) return unexpected(std::move(seen).error());
    if (*seen) {
      // No answer counts as writable here; a copied selection is pasted over.
      if (!(*seen)->by_copy &&
          platform::is_attribute_settable(element.get(), platform::kSelectedTextAttribute) == Settability::NotSettable)
        return unexpected(PlatformError::not_writable(platform::kSelectionReadOnly));
      grab.text = std::move((*seen)->text);
      grab.origin = TextOrigin::SelectedText;
      return grab;
    }
  }
  // ... while for the whole value no answer counts as not writable.
  if (platform::is_attribute_settable(ax, platform::kValueAttribute) != Settability::Settable)
    return unexpected(PlatformError::not_writable(platform::kFieldNotRewritable));
  std::optional<std::string> value = platform::read_focused_value(ax);
  if (!value || core::trim(*value).empty()) return unexpected(PlatformError::no_selection());
  // Refused before a translation is spent on it: the rewrite would drop the field's objects.
  if (!platform::rewritable_as_text(*value))
    return unexpected(PlatformError::not_writable(platform::kFieldNotRewritable));
  grab.text = std::move(*value);
  grab.origin = TextOrigin::FocusedValue;
  return grab;
}

}  // namespace

std::string blacklisted_message(std::string_view app_name) {
  return "「" + std::string(app_name) + "」在取词黑名单里，没有读取选中的内容。可在设置里调整。";
}

std::optional<std::string> blacklisted_focused_app(const AppHandle& app) {
  std::vector<std::string> blacklist = app.state().settings.settings.lock()->selection_blacklist;
  if (blacklist.empty()) return std::nullopt;
  std::optional<std::string> name = platform::focused_app_name(app.desktop().accessibility);
  if (!name || !app_name_matches(blacklist, *name)) return std::nullopt;
  return name;
}

void translate_selection_thread(const SelectionTrigger& trigger) {
  const AppHandle& app = trigger.app;
  // First of all, so that a second press cancels the first one's translation even when it is
  // then refused.
  RequestTicket ticket = app.state().requests.register_request(kPanelLabel);
  const EventRoute route{kPanelLabel, ticket.request_id, false};

  if (auto name = blacklisted_focused_app(app)) {
    show_panel(app);
    emit_translate_error(app, route,
                         TranslateErrorBody{blacklisted_message(*name), {ErrorAction::OpenModelSettings},
                                            std::nullopt, std::nullopt, false});
    return;
  }

  Result<SelectionGrab, PlatformError> grabbed = [&]() -> Result<SelectionGrab, PlatformError> {
    if (trigger.replace) return grab_for_replace(app.desktop().desktop());
    auto text = platform::capture_selection(app.desktop().desktop());
    if (!text) return unexpected(std::move(text.error()));
    return SelectionGrab{std::move(*text), TextOrigin::Elsewhere, std::nullopt};
  }();
  long long grab_ms = elapsed_ms(trigger.triggered_at);

  if (!grabbed) {
    std::fprintf(stderr, "kivo: 取词耗时 %lldms（失败）\n", grab_ms);
    show_panel(app, trigger.triggered_at);
    const PlatformError& error = grabbed.error();
    bool permission = error.kind == PlatformError::Kind::PermissionRequired;
    emit_translate_error(app, route,
                         TranslateErrorBody{platform::platform_error_display(error), {}, std::nullopt,
                                            permission ? std::optional<std::string>(kAccessibilityPermissionName)
                                                       : std::nullopt,
                                            permission});
    return;
  }
  std::fprintf(stderr, "kivo: 取词耗时 %lldms\n", grab_ms);
  show_panel(app, trigger.triggered_at);
  selection_translation_task(app, std::move(*grabbed), std::move(ticket.cancel), ticket.request_id,
                             trigger.replace);
}

}  // namespace kivo::desktop
