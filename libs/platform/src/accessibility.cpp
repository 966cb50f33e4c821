/*
 * Reads and writes text attributes of whatever has the focus, turning each answer into an optional
 * or an enum. Helpers that take Accessibility look the focus up anew on each call and pass the
 * element to a pointer overload, so two calls in a row may reach different elements. A caller that
 * needs one element throughout must hold it and use the pointer overloads, which accept null.
 */
#include "kivo/platform/accessibility.hpp"

namespace kivo::platform {

std::optional<std::string> ax_value_to_string(std::optional<AttributeValue> value) {
  if (!value) return std::nullopt;
  // Any other kind of value counts as no text, while an empty string is still returned as text.
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return std::nullopt;
}

namespace {
std::optional<std::string> focused_text_attribute(Accessibility& ax, std::string_view name) {
  // The temporary owner lives until the end of this full expression, so the raw pointer stays
  // valid for the whole read.
  return read_text_attribute(ax.focused_element().get(), name);
}
}  // namespace

std::optional<std::string> read_selected_text(Accessibility& ax) {
  return focused_text_attribute(ax, kSelectedTextAttribute);
}

SelectionRead read_selection(AccessibleElement* element) {
  if (!element) return {};
  return element->read_selection();
}

std::optional<std::string> read_focused_value(Accessibility& ax) {
  return focused_text_attribute(ax, kValueAttribute);
}

std::optional<std::string> read_text_attribute(AccessibleElement* element, std::string_view attribute) {
  if (!element) return std::nullopt;
  return ax_value_to_string(element->attribute(attribute));
}

Settability is_attribute_settable(Accessibility& ax, std::string_view attribute) {
  return is_attribute_settable(ax.focused_element().get(), attribute);
}

Settability is_attribute_settable(AccessibleElement* element, std::string_view attribute) {
  if (!element) return Settability::Undetermined;
  auto settable = element->is_settable(attribute);
  // A failed query is kept apart from a definite no.
  if (!settable) return Settability::Undetermined;
  return *settable ? Settability::Settable : Settability::NotSettable;
}

WriteOutcome write_focused_attribute(Accessibility& ax, Clock& clock, std::string_view attribute,
                                     std::string_view text) {
  return write_attribute(ax.focused_element().get(), clock, attribute, text);
}

WriteOutcome write_attribute(AccessibleElement* element, Clock& clock, std::string_view attribute,
                             std::string_view text) {
  if (!element) return WriteOutcome::Refused;
  // The same element is asked again: a new look for the focused one would lose what the write
  // has done so far.
  WriteOutcome outcome = element->set_attribute(attribute, text);
  // Only Unconfirmed is worth waiting on; any other outcome ends the loop at once. When the checks
  // run out, Unconfirmed itself is returned.
  for (int check = 0; outcome == WriteOutcome::Unconfirmed && check < kWriteSettleChecks; ++check) {
    clock.sleep_for(kWriteSettleInterval);
    outcome = element->recheck_write();
  }
  return outcome;
}

std::optional<std::string> focused_app_name(Accessibility& ax) {
  auto app = ax.focused_application();
  if (!app) return std::nullopt;
  return ax_value_to_string(app->attribute(kTitleAttribute));
}

std::optional<std::int64_t> focused_app_process(Accessibility& ax) {
  auto app = ax.focused_application();
  if (!app) return std::nullopt;
  auto pid = app->pid();
  // Zero or a negative number names no single process, so it counts as unknown.
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> focused_app_pid(Accessibility& ax) {
  auto pid = focused_app_process(ax);
  if (!pid) return std::nullopt;
  return std::to_string(*pid);
}

}  // namespace kivo::platform
