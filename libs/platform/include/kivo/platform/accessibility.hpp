#pragma once
// Accessibility text access: which element of which application has the
// keyboard focus, and that element's attributes. The interfaces below are the
// system's side; the free functions are the primitives the rest of the program
// calls, and they own the rules (what counts as text, when a pid counts).
//
// No state survives a call: every primitive asks for the focused element anew
// and drops every object it obtained before it returns.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/platform/clock.hpp"

namespace kivo::platform {

// Attribute names, spelled as the accessibility layer knows them.
inline constexpr std::string_view kFocusedUIElementAttribute = "AXFocusedUIElement";
inline constexpr std::string_view kFocusedApplicationAttribute = "AXFocusedApplication";
inline constexpr std::string_view kSelectedTextAttribute = "AXSelectedText";
inline constexpr std::string_view kValueAttribute = "AXValue";
inline constexpr std::string_view kTitleAttribute = "AXTitle";

// A value as the accessibility layer reports it. Only the text alternative
// counts as text; numbers and booleans are values of other types.
using AttributeValue = std::variant<std::string, double, bool>;

// A point in the user's input, to ask later whether any came after it.
using InputMark = std::uint64_t;

// The answer of is_attribute_settable.
enum class Settability { NotSettable = 0, Settable = 1, Undetermined = 2 };

// What a write did. A write is whole or nothing: the application ends up holding the text given
// in place of the old one, or its document as it was. Only a write refused before any edit went
// out may be tried another way (a paste over the selection): once an edit has gone out, part of
// the text, or an altered form of it (cut to a length limit, line breaks rewritten), may be in the
// document or still land there, and a second attempt would put the text there twice. An edit
// refused part-way is undone, and the document read back as it was, before the write counts as
// refused.
//
// Some applications take a write and show it only later: one whose text lives in another process
// (a browser's page) answers the write as done before that process has made the change. A write
// taken but not shown yet is no refusal: it may land any moment, and a paste on top of it would
// put the text there twice.
enum class WriteOutcome {
  Written,           // the application holds exactly the text given
  Refused,           // refused before any edit went out: the document untouched
  RefusedAsItWas,    // an edit went out and was refused or undone: the document reads as it was
  RefusedAfterEdit,  // refused part-way, and the document could not be read back as it was
  Unconfirmed        // answered as done, but the document shows no change so far
};

// How an element knows the selection that its kSelectedTextAttribute reads.
enum class SelectionSight {
  // Its text shows the selection now: what it reads is selected now, and nothing read means
  // nothing is selected there.
  Shown = 0,
  // A selection may be there that it cannot read whole now: its text did not answer, or the
  // selection runs through parts that could not be read. Nothing read then is not "nothing
  // selected", and the text around it is not to be rewritten as if it were.
  Unsure = 1,
  // The application shows no text: what it reads is the text last selected there (X's PRIMARY),
  // which browsers and Qt keep after the selection has gone. It may be read for a translation, but
  // says nothing of what is selected now.
  LastSelected = 2,
};

// A read of the selection: the text (none when nothing is read) and how it is known.
struct SelectionRead {
  std::optional<std::string> text;
  SelectionSight sight = SelectionSight::Shown;
};

// How long a write answered as done but not shown yet is watched for: a few looks over about
// 300 ms.
inline constexpr int kWriteSettleChecks = 6;
inline constexpr std::chrono::milliseconds kWriteSettleInterval{50};

// One accessible object (a UI element or an application). Dropping it releases it.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  // None when the attribute is missing or the query fails.
  virtual std::optional<AttributeValue> attribute(std::string_view name) = 0;
  // None when the query fails.
  virtual std::optional<bool> is_settable(std::string_view name) = 0;
  // Sets the attribute to a text value.
  virtual WriteOutcome set_attribute(std::string_view name, std::string_view text) = 0;
  // After a write answered Unconfirmed: looks at the document again, and carries the write on
  // when it has shown since. Unconfirmed while the document still shows no change.
  virtual WriteOutcome recheck_write() { return WriteOutcome::Unconfirmed; }
  // The owning process id; none when the query fails.
  virtual std::optional<std::int64_t> pid() = 0;
  // The selection with how it is known. By default the kSelectedTextAttribute text, as shown.
  virtual SelectionRead read_selection() {
    auto value = attribute(kSelectedTextAttribute);
    if (!value) return {};
    if (auto* text = std::get_if<std::string>(&*value)) return {std::move(*text), SelectionSight::Shown};
    return {};
  }
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether this process may use the accessibility layer at all.
  virtual bool is_trusted() = 0;
  // Whether applications show their text to assistive programs: what the permission pages
  // report. Reading and writing the selection do not wait for it; without it they reach fewer
  // applications.
  virtual bool accessibility_switch_on() { return is_trusted(); }
  // Turns that switch on. Only a click of the user asks for this. False when the desktop has
  // no switch to turn (no accessibility bus).
  virtual bool turn_accessibility_switch_on() { return false; }
  // The element with the keyboard focus (the system-wide element's focused UI
  // element); none when there is none or the query fails. An application that does not answer
  // in time may be an element that shows nothing and reads its selection as Unsure.
  virtual std::unique_ptr<AccessibleElement> focused_element() = 0;
  // The application with the focus; none when there is none or the query fails.
  virtual std::unique_ptr<AccessibleElement> focused_application() = 0;
  // Asks the desktop to bring the application with this process id to the
  // front; false when it has no window to raise or the request fails. The
  // switch may take a moment: callers watch focused_app_pid for it.
  virtual bool bring_to_front(std::int64_t pid) {
    (void)pid;
    return false;
  }
  // Whether the simulated copy and paste chords must not reach the focused
  // application, being commands of its own there: in a terminal Ctrl+C
  // interrupts the program running there; in some editors (gvim, Emacs) both
  // chords are commands.
  virtual bool copy_chord_unsafe() { return false; }
  // Whether the focused application's copy chord copies only a selection: with nothing selected
  // it leaves the clipboard as it was (browsers do; some editors copy the caret's line then, which
  // reads as a selection of that line). Only there can a copy show what is selected now where the
  // application shows no text.
  virtual bool copy_chord_copies_only_selection() { return false; }

  // The user's own input to the focused application, as the desktop tells it: a click into one of
  // its windows (a window of another program, kivo's panel among them, is no input to it), or a
  // key that moves its caret or edits its text. kivo's own chords, modifier keys and their taps,
  // hotkeys (keys held with Ctrl, Alt or Super, but for those that move the caret), the wheel and
  // the function keys are none. A program that shows no text may lose its selection to such input
  // without a sign kivo can read: PRIMARY and a copy chord that copies the caret's line stay.
  // A mark of the input so far, for user_acted_since.
  virtual InputMark input_mark() { return 0; }
  // Whether such input came since `mark`; true where the desktop did not answer in time, at the
  // mark or now. False where it tells no input at all.
  virtual bool user_acted_since(InputMark mark) {
    (void)mark;
    return false;
  }
  // Whether such input came since the focused application last took PRIMARY, that is since its
  // selection last changed: after that, what it selected may be gone. As user_acted_since where
  // the desktop tells nothing or does not answer in time.
  virtual bool user_acted_since_selection() { return false; }

  // Whether the accessibility switch makes the focused application show its text, when it starts
  // after the switch is on: what a refusal for want of its text may tell the user to do. Not every
  // program follows the switch: some show no text whatever it says.
  virtual bool accessibility_switch_shows_text() { return true; }
};

// The value's text when it is a text, else none.
std::optional<std::string> ax_value_to_string(std::optional<AttributeValue> value);

// The focused element's selected text, when it is a text.
std::optional<std::string> read_selected_text(Accessibility& ax);
// The element's selection with how it is known; nothing read, as shown, without an element.
SelectionRead read_selection(AccessibleElement* element);
// The focused element's whole value, when it is a text.
std::optional<std::string> read_focused_value(Accessibility& ax);
// Undetermined when there is no focused element or the query fails.
Settability is_attribute_settable(Accessibility& ax, std::string_view attribute);
Settability is_attribute_settable(AccessibleElement* element, std::string_view attribute);
// The element's attribute, when it is a text; none without an element.
std::optional<std::string> read_text_attribute(AccessibleElement* element, std::string_view attribute);
// Written only when the focused element exists and takes the text as given; Refused when there
// is no focused element. A write answered as done that the document does not show yet is looked
// at again kWriteSettleChecks times, kWriteSettleInterval apart on `clock`; Unconfirmed when it
// still shows no change then.
WriteOutcome write_focused_attribute(Accessibility& ax, Clock& clock, std::string_view attribute,
                                     std::string_view text);
// The same for an element found earlier: a replacement reads, checks and writes one element, so
// that what it checked is what it writes.
WriteOutcome write_attribute(AccessibleElement* element, Clock& clock, std::string_view attribute,
                             std::string_view text);
// The focused application's title, when it is a text.
std::optional<std::string> focused_app_name(Accessibility& ax);
// The focused application's process id, when it is above zero.
std::optional<std::int64_t> focused_app_process(Accessibility& ax);
// The same in decimal.
std::optional<std::string> focused_app_pid(Accessibility& ax);

}  // namespace kivo::platform
