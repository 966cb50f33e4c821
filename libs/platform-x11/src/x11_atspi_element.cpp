// The focused accessible of an application on the accessibility bus, as an accessible element:
// "AXSelectedText" is the selection its text shows (x11_atspi_read), "AXValue" its whole text, and
// writes go through EditableText, whole or not at all (x11_atspi_write).
#include "x11_atspi_element.hpp"

#include <optional>
#include <string>

#include "x11_atspi_read.hpp"
#include "x11_atspi_write.hpp"

namespace kivo::platform::atspi {

namespace {

class AtspiElement final : public AccessibleElement {
 public:
  AtspiElement(std::vector<ObjectRef> focused, ObjectRef app, SelectionFallback primary,
               std::optional<std::vector<std::string>> innermost)
      : focused_(std::move(focused)),
        app_(std::move(app)),
        primary_(std::move(primary)),
        innermost_(std::move(innermost)) {}

  std::optional<AttributeValue> attribute(std::string_view name) override {
    if (name == kSelectedTextAttribute) {
      SelectionRead selected = read_selection();
      if (!selected.text) return std::nullopt;
      return AttributeValue(std::move(*selected.text));
    }
    if (name == kValueAttribute) {
      if (!implements(kTextInterface)) return std::nullopt;
      auto whole = text_between(object(), 0, -1);
      if (!whole) return std::nullopt;
      return AttributeValue(std::move(*whole));
    }
    return std::nullopt;
  }

  std::optional<bool> is_settable(std::string_view name) override {
    if (name != kSelectedTextAttribute && name != kValueAttribute) return false;
    // Only a text has a selection or a value to set. An object without one (a container that
    // holds the focus around the text inside it) says nothing about either: it is not read-only.
    if (!interfaces_known() || !implements(kTextInterface)) return std::nullopt;
    auto states = states_of(object());
    if (!states) return std::nullopt;
    if (!contains_state(*states, ATSPI_STATE_EDITABLE)) return false;
    // An editable text without editing calls of its own (a browser's rich-text editor, whose
    // paragraphs are objects inside it) is not read-only either: the user's own paste edits it.
    if (!implements(kEditableTextInterface)) return std::nullopt;
    return true;
  }

  WriteOutcome set_attribute(std::string_view name, std::string_view value) override {
    write_.reset();
    if (!implements(kEditableTextInterface) || !implements(kTextInterface)) return WriteOutcome::Refused;
    const std::string contents(value);
    if (name == kValueAttribute) return write(std::nullopt).replace_whole(contents);
    if (name != kSelectedTextAttribute) return WriteOutcome::Refused;
    // Only a selection whose text one text holds whole can be written there: one whose text
    // reaches over other texts, or runs through objects inside it, is not all there. Nothing has
    // been sent: it may be pasted over as a whole.
    TextSelection selected = selection();
    if (selected.seen != Seen::Selection || !selected.selection.range) return WriteOutcome::Refused;
    ShownSelection& shown = selected.selection;
    const WriteOutcome outcome = write(shown.holder).replace_range(*shown.range, std::move(shown.text), contents);
    // A paragraph's text written in place of its part, the line breaks after it (the rest of the
    // selection) kept: a paste over the selection would take those breaks with it, which a word
    // processor does not put back. Refused, it is refused with the document as it was.
    if (shown.holder && outcome == WriteOutcome::Refused) return WriteOutcome::RefusedAsItWas;
    return outcome;
  }

  SelectionRead read_selection() override {
    // An object whose interfaces did not answer may hold a selection all the same.
    if (!interfaces_known()) return {std::nullopt, SelectionSight::Unsure};
    // Where the focused objects show no text at all, the application shows its selection only as
    // its PRIMARY selection: the text last selected, which may be gone.
    if (!implements(kTextInterface)) return {primary_ ? primary_() : std::nullopt, SelectionSight::LastSelected};
    TextSelection selected = selection();
    switch (selected.seen) {
      case Seen::Selection:
        return {std::move(selected.selection.text), SelectionSight::Shown};
      case Seen::Nothing:
        // A terminal shows only part of what it holds (a selection in its scrollback reads as
        // none): what it last selected, on PRIMARY, is the sign of its selection there, as for a
        // terminal off the bus.
        if (role_of(object()) == ATSPI_ROLE_TERMINAL) {
          return {primary_ ? primary_() : std::nullopt, SelectionSight::LastSelected};
        }
        return {std::nullopt, SelectionSight::Shown};
      case Seen::Unsure:
        break;
    }
    return {std::nullopt, SelectionSight::Unsure};
  }

  WriteOutcome recheck_write() override { return write_ ? write_->recheck() : WriteOutcome::Unconfirmed; }

  std::optional<std::int64_t> pid() override { return process_of(focused_.back()); }

 private:
  // The selection as the focused text (and the texts around it) show it; unsure where the
  // focused objects show no text.
  TextSelection selection() {
    if (!interfaces_known() || !implements(kTextInterface)) return {Seen::Unsure};
    return atspi::read_selection(object(), primary_);
  }

  // The write into `holder` (the focused text when none), begun anew.
  TextWrite& write(const std::optional<ObjectRef>& holder) {
    write_.emplace(holder.value_or(object()), app_);
    return *write_;
  }

  // The focused object the element stands for, picked when first needed. Applications mark more
  // than one object focused, one inside the other: a word processor its document pane around the
  // paragraph being edited, Qt its text field around the field's viewport, which has no text. It
  // is the innermost of them that is a text, else the innermost.
  const ObjectRef& object() {
    if (object_) return *object_;
    std::optional<std::vector<std::string>> innermost;
    for (auto it = focused_.rbegin(); it != focused_.rend(); ++it) {
      auto interfaces = it == focused_.rbegin() && innermost_ ? std::move(innermost_) : interfaces_of(*it);
      if (has(interfaces, kTextInterface)) {
        interfaces_ = std::move(interfaces);
        return object_.emplace(*it);
      }
      if (it == focused_.rbegin()) innermost = std::move(interfaces);
    }
    interfaces_ = std::move(innermost);
    return object_.emplace(focused_.back());
  }

  // An object's interfaces do not change: asked until one answer comes, then kept. Picking the
  // object has asked them already: they are asked again only where that went unanswered.
  bool interfaces_known() {
    const ObjectRef& picked = object();
    if (!interfaces_) interfaces_ = interfaces_of(picked);
    return interfaces_.has_value();
  }
  bool implements(std::string_view interface) { return interfaces_known() && has(interfaces_, interface); }

  std::vector<ObjectRef> focused_;
  std::optional<ObjectRef> object_;  // the one among them it stands for, once picked
  ObjectRef app_;
  SelectionFallback primary_;
  std::optional<std::vector<std::string>> innermost_;  // the innermost's interfaces, as the search found them
  std::optional<std::vector<std::string>> interfaces_;
  std::optional<TextWrite> write_;  // the write under way
};

}  // namespace

std::unique_ptr<AccessibleElement> make_element(std::vector<ObjectRef> focused, ObjectRef app,
                                                SelectionFallback primary,
                                                std::optional<std::vector<std::string>> innermost) {
  return std::make_unique<AtspiElement>(std::move(focused), std::move(app), std::move(primary),
                                        std::move(innermost));
}

}  // namespace kivo::platform::atspi
