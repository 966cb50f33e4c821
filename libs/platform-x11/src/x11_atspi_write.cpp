// Writing into a text on the accessibility bus, whole or not at all.
#include "x11_atspi_write.hpp"

#include <algorithm>
#include <string_view>

namespace kivo::platform::atspi {

namespace {

// How much of the text after the selection a write keeps to recognise the document by.
constexpr int kFollowingContext = 32;

// Whether an edit may have been made, or may still be: answered as done, or not answered at all
// (an application busy past the call's limit makes it when it comes to it). Only an answer that
// refused it, or a call that never went out, says it was not made.
bool edit_may_land(const ObjectRef& object, const char* method, GVariant* args) {
  bool no_answer = false;
  auto reply = call(object, kEditableTextInterface, method, args, "(b)", nullptr, &no_answer);
  if (!reply) return no_answer;
  gboolean done = FALSE;
  g_variant_get(reply.get(), "(b)", &done);
  return done;
}

gint utf16_units(const std::string& text) {
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(text.c_str(), static_cast<glong>(text.size()), nullptr, &units, nullptr);
  g_free(utf16);
  return static_cast<gint>(units);
}

gint characters_of(const std::string& text) {
  return static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

// The text with its line breaks written "\n", as an application that rewrites them may show it.
std::string with_plain_breaks(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      plain.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      plain.push_back(text[i]);
    }
  }
  return plain;
}

// Whether `shown`, the `added` positions an insert of `value` put in, is the application's form of
// the value, line breaks aside: the value itself, or cut to a length limit, or padded out to the
// `length` the insert was given (an application that reads it in another unit than it was sent in
// takes what lies beyond the value too). Anything longer holds more than the insert: what the user
// typed after it, which is not the insert's to take away.
bool shows_as_inserted(std::string_view shown, int added, std::string_view value, int length) {
  const std::string a = with_plain_breaks(shown);
  const std::string b = with_plain_breaks(value);
  return !a.empty() && (b.starts_with(a) || (added == length && a.starts_with(b)));
}

}  // namespace

// How an application counts positions in its text. The interface counts characters, and reads
// InsertText's length in bytes, as GTK does. Qt counts positions, lengths and CharacterCount in
// UTF-16 units (a character beyond the 16-bit plane takes two) and reads InsertText's length so
// too, padding a longer text with garbage. LibreOffice calls its toolkit "gtk" and reads
// InsertText's length in bytes, yet counts positions in UTF-16 units. Only Qt's unit for the
// length is told by the name; the unit of positions shows in a text of known length: the one
// inserted. Asked only for a write, which alone needs it.
TextWrite::TextUnits TextWrite::text_units() {
  if (units_) return *units_;
  units_ = TextUnits::Characters;
  VariantRef value = property(app_, "org.a11y.atspi.Application", "ToolkitName");
  if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      std::string_view(g_variant_get_string(value.get(), nullptr)) == "Qt") {
    units_ = TextUnits::Utf16;
  }
  return *units_;
}

// The whole text is the value only when it reads back exactly; it counts as untouched only when it
// reads back as it was.
WriteOutcome TextWrite::replace_whole(const std::string& value) {
  auto before = text_between(text_, 0, -1);
  if (!before) return WriteOutcome::Refused;
  pending_ = Pending{.step = Step::Whole, .value = value, .text_before = std::move(*before)};
  return after_whole(edit_may_land(text_, "SetTextContents", g_variant_new("(s)", value.c_str())), true);
}

// `may_land`: the edit was answered as done, or not answered at all. An application that may still
// make it and shows no change yet (or cannot be read just now) leaves the write unconfirmed, never
// refused: something else written there now could end up beside it.
WriteOutcome TextWrite::after_whole(bool may_land, bool first_look) {
  auto after = text_between(text_, 0, -1);
  if (!after) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAfterEdit;
  if (after == pending_->value) return WriteOutcome::Written;
  // Unchanged: an application that took the text may not show it yet.
  if (after == pending_->text_before) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAsItWas;
  // Neither text. Right after the write nothing but the write can have changed it (the value
  // altered on its way in: cut to a length limit, line breaks rewritten), and the old text goes
  // back. Once time has passed the user may have typed into it: writing the old text over that
  // would erase it, so the user is told to look instead.
  if (!first_look) return WriteOutcome::RefusedAfterEdit;
  edit_may_land(text_, "SetTextContents", g_variant_new("(s)", pending_->text_before.c_str()));
  return text_between(text_, 0, -1) == pending_->text_before ? WriteOutcome::RefusedAsItWas
                                                             : WriteOutcome::RefusedAfterEdit;
}

// AT-SPI has no "replace the selection": the text goes in at the selection's end first and the
// selection is deleted only once the insert is seen to have taken, so a refused insert loses none
// of the user's text. An insert that took in part or altered (a field with a length limit, one that
// rewrites line breaks or pads the value), or a delete refused after a whole insert, is undone: the inserted text
// deleted, and the document read back as it was (the selection and the text after it). Either step
// may be answered as done before the document shows it, or not be answered within the call's
// limit; it is then left pending, and recheck carries it on.
WriteOutcome TextWrite::replace_range(std::pair<int, int> range, std::string selected, const std::string& value) {
  auto before = character_count(text_);
  if (!before) return WriteOutcome::Refused;
  const int following_end = std::min(range.second + kFollowingContext, *before);
  auto following = text_between(text_, range.second, following_end);
  if (!following) return WriteOutcome::Refused;
  pending_ = Pending{.step = Step::Insert,
                     .value = value,
                     .range = range,
                     .count_before = *before,
                     .selected = std::move(selected),
                     .following = std::move(*following),
                     .following_count = following_end - range.second};
  if (value.empty()) return delete_selection();
  const gint length = text_units() == TextUnits::Utf16 ? utf16_units(value) : static_cast<gint>(value.size());
  pending_->length = length;
  return after_insert(
      edit_may_land(text_, "InsertText", g_variant_new("(isi)", range.second, value.c_str(), length)));
}

WriteOutcome TextWrite::recheck() {
  if (!pending_) return WriteOutcome::Unconfirmed;
  switch (pending_->step) {
    case Step::Whole:
      return after_whole(true, false);
    case Step::Insert:
      return after_insert(true);
    case Step::Delete:
      return after_delete(true);
  }
  return WriteOutcome::Unconfirmed;
}

WriteOutcome TextWrite::after_insert(bool may_land) {
  Pending& write = *pending_;
  auto after = character_count(text_);
  if (!after) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAfterEdit;
  if (after == write.count_before) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAsItWas;
  const int added = *after - write.count_before;
  // The positions the value takes, in the application's own unit, which its count shows.
  const bool whole_value = added == utf16_units(write.value) ||
                           (text_units() == TextUnits::Characters && added == characters_of(write.value));
  const int end = write.range.second;
  if (!whole_value || text_between(text_, end, end + added) != write.value) return undo_insert(added);
  write.inserted = added;
  return delete_selection();
}

WriteOutcome TextWrite::delete_selection() {
  pending_->step = Step::Delete;
  return after_delete(
      edit_may_land(text_, "DeleteText", g_variant_new("(ii)", pending_->range.first, pending_->range.second)));
}

WriteOutcome TextWrite::after_delete(bool may_land) {
  const Pending& write = *pending_;
  const int selected = write.range.second - write.range.first;
  const int inserted_count = write.count_before + write.inserted;
  auto after = character_count(text_);
  if (after && *after == inserted_count - selected) return WriteOutcome::Written;
  if ((!after || after == inserted_count) && may_land) return WriteOutcome::Unconfirmed;
  // The delete was refused with the document showing both texts: the inserted one goes again.
  if (after == inserted_count) return write.inserted == 0 ? WriteOutcome::RefusedAsItWas : undo_insert(write.inserted);
  return WriteOutcome::RefusedAfterEdit;
}

// Deletes the `added` positions an insert put after the selection, once the document shows them
// there: the selection and the text that followed it are unchanged around them, and what stands
// between reads as the inserted text itself (or as its cut or padded form). Text beyond that may
// be the user's, typed after the insert (at the very end of the text nothing follows to show where
// the insert ends): then nothing is deleted. The document then has to read back as it was.
WriteOutcome TextWrite::undo_insert(int added) {
  const Pending& write = *pending_;
  const int end = write.range.second;
  if (added <= 0 || !reads_as(end + added)) return WriteOutcome::RefusedAfterEdit;
  auto inserted = text_between(text_, end, end + added);
  if (!inserted || !shows_as_inserted(*inserted, added, write.value, write.length)) {
    return WriteOutcome::RefusedAfterEdit;
  }
  edit_may_land(text_, "DeleteText", g_variant_new("(ii)", end, end + added));
  return character_count(text_) == write.count_before && reads_as(end) ? WriteOutcome::RefusedAsItWas
                                                                       : WriteOutcome::RefusedAfterEdit;
}

// Whether the selection still reads as it did before the write, and the text that followed it does
// so from `following_at` on.
bool TextWrite::reads_as(int following_at) {
  const Pending& write = *pending_;
  return text_between(text_, write.range.first, write.range.second) == write.selected &&
         text_between(text_, following_at, following_at + write.following_count) == write.following;
}

}  // namespace kivo::platform::atspi
