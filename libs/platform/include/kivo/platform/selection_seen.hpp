#pragma once
// The selection a replacement may write over: the one seen now. On X, what an application last
// selected (PRIMARY) stays after its selection has gone (Qt, Chromium and Firefox keep it): a
// write over that would put the translation beside the original. A selection is seen when the
// focused text on the accessibility bus shows it, or, in an application that shows no text there,
// when its copy chord copies it the moment kivo looks and the copy agrees with PRIMARY. The chord
// tells only where it copies nothing with nothing selected (the browsers); elsewhere nothing shows
// the selection now, and nothing is written.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// Reasons of NotWritable for a selection that cannot be seen now. The first names what lets kivo
// see it where that helps: the accessibility switch makes Qt and Gecko programs show their text,
// to programs started after it. The second says only what happened, for programs the switch does
// not make show their text.
inline constexpr std::string_view kSelectionNotShown =
    "这个应用没有通过辅助功能显示它的文字，看不到现在选中的是什么，已放弃替换。"
    "打开辅助功能开关后重新启动这个应用，即可替换选中的文字";
inline constexpr std::string_view kSelectionNotShownWhateverTheSwitch =
    "这个应用没有通过辅助功能显示它的文字，看不到现在选中的是什么，已放弃替换";
inline constexpr std::string_view kSelectionNotSeenWhole = "没能确认现在选中的全部文字，已放弃替换";
// Where only a copy shows the selection: the user clicked into the application or moved its caret
// since it last changed its selection, which may have given the selection up.
inline constexpr std::string_view kSelectionMayBeGone =
    "选中文字之后又有点击或按键，看不出它现在是否还选着，已放弃替换；重新选中后再试";

// The refusal where the focused application shows no text and its copy chord cannot show what is
// selected now: kSelectionNotShown where the accessibility switch would make it show its text,
// else kSelectionNotShownWhateverTheSwitch, which names no switch that would not help.
PlatformError selection_not_shown(Accessibility& ax);

// Whether the text a copy chord copied agrees with PRIMARY: the same text, white space at the
// ends and the form of line breaks ("\r\n" or "\n") aside.
bool copy_agrees_with_primary(std::string_view copied, std::string_view primary);

// The text pasted in place of a selection its copy chord showed: the translation between the
// copy's own leading and trailing blanks (keep_surrounding_blanks), but for a paragraph break at
// its end. A browser copies a rich-text paragraph selected whole with "\n\n" after it, and a
// paste of "\n\n" makes two breaks there, leaving an empty paragraph: a copy's trailing line
// breaks go back one fewer when there are two or more.
std::string keep_blanks_of_copy(std::string_view copied, std::string_view translation);

// A selection seen now, and how.
struct SeenSelection {
  std::string text;         // untrimmed, not blank
  bool by_copy = false;     // copied by the chord: the application shows no text
};

// The selection seen now, from `read`, the focused element's read of it: none when nothing is selected there now
// (the caller may then rewrite the field whole, where it can), as where an application that shows
// no text has nothing selected last either, or its copy chord copies nothing. Refusals, each
// before anything is
// written: a selection the focused text cannot show whole now (kSelectionNotSeenWhole); where the
// application shows no text, in a terminal (its selection is output: kSelectionReadOnly), in an
// application whose chord does not tell (selection_not_shown), a clipboard that cannot be saved
// whole (kClipboardNotSavedForRead) and a copy that disagrees with PRIMARY
// (kSelectionNotSeenWhole), and a copy that agrees after the user clicked into the application or
// moved its caret since its selection last changed (kSelectionMayBeGone: a page may copy the
// caret's line with nothing selected).
Result<std::optional<SeenSelection>, PlatformError> selection_seen_now(const Desktop& desktop,
                                                                       const SelectionRead& read);

}  // namespace kivo::platform
