#pragma once
// Writing a finished translation back in place of the text it came from, in
// silent-replace mode. The write happens only when the same application still
// has the focus and the text there is still exactly what was translated.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/error.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/platform/guarded_paste.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// Where the grabbed text came from. Only the first two reach the replacement.
enum class TextOrigin {
  SelectedText = 0,   // the focused element's selected text
  FocusedValue = 1,   // the focused field's whole value
  Elsewhere = 2,      // anywhere else (simulated copy, screen text, ...)
};

enum class ReplaceGuardKind { Selection, FieldValue };

inline constexpr std::string_view kSelectionChangedMessage = "选区在翻译期间变了，已放弃替换";
inline constexpr std::string_view kFieldChangedMessage = "输入框内容在翻译期间变了，已放弃替换";

// Passes only when the current text is present and byte for byte the grabbed
// text; otherwise Other with the message for the kind.
Result<void, PlatformError> check_replace_guard(ReplaceGuardKind kind,
                                                const std::optional<std::string>& current,
                                                std::string_view grabbed);

// True when no pid was recorded; false when one was recorded but none is
// focused now; otherwise whether the two pid texts are equal.
bool is_same_app(const std::optional<std::string>& recorded_pid,
                 const std::optional<std::string>& current_pid);

// What the user is told of a write that did not end Written: a refusal when the document is as it
// was (refused before any edit, or undone and read back), else that it may now hold both texts.
PlatformError write_refusal(WriteOutcome outcome);

// How a text shows an object its field holds (an image, a footnote anchor, a word processor's
// field): U+FFFC OBJECT REPLACEMENT CHARACTER, in UTF-8.
inline constexpr std::string_view kObjectReplacementCharacter = "\xEF\xBF\xBC";

// Whether a field with this whole value may be rewritten as plain text: not when it holds an
// object, which the rewrite would drop.
bool rewritable_as_text(std::string_view value);

// The text that goes into the document in place of `grabbed`: the translation without its own
// leading and trailing white space, between the grabbed text's own leading and trailing runs,
// byte for byte (line breaks "\n" or "\r\n", spaces, tabs, no-break and ideographic spaces).
// A model answers without the blanks around the text it was given; a paragraph selected with
// its break would lose it, and the next paragraph would run into the translation. A blank
// translation, or a blank grabbed text, is given back as it is.
std::string keep_surrounding_blanks(std::string_view grabbed, std::string_view translation);

// Replaces the origin's text in the focused element by the translation, whole or
// not at all. A translation of nothing but white space is refused first, with the
// error of an answer without text (UnexpectedResponse, core::kEmptyStreamText):
// nothing is read or written. TargetAppChanged when another application has the
// focus (nothing is read or written); every other refusal is WriteBackFailed carrying the
// display text of the platform error (write_refusal for a write that went out).
// One element is checked, read and written. A selection whose element refuses
// the write before any edit went out gets the translation by a guarded paste
// (paste_over_selection); a whole field value is only ever written, and never one
// that holds an object (refused as not rewritable, nothing read or written). What is
// written is the translation with the grabbed text's own surrounding blanks
// (keep_surrounding_blanks). Says whether the replacement was seen (ReplaceSeen): a paste where
// the application shows no text may go in unchecked. The caller makes sure the application state exists.
Result<ReplaceSeen, core::CoreError> replace_selection(const Desktop& desktop,
                                                const std::optional<std::string>& recorded_pid,
                                                TextOrigin origin, std::string_view grabbed,
                                                std::string_view translation);

}  // namespace kivo::platform
