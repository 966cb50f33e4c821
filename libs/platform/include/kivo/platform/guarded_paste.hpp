#pragma once
// Writing a translation over the focused application's selection where no editable text takes
// it: the way a user would, by pasting. The selection is read again from the same application,
// first and once more right before the key, and must still be exactly the text that was
// translated; the user's clipboard contents are put back once the application has taken the
// pasted text, unless somebody copied something newer meanwhile.

#include <chrono>
#include <string_view>

#include "kivo/platform/capture.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// How long the application gets to fetch the pasted text; a paste it never fetched is refused.
inline constexpr int kPasteFetchChecks = 250;
inline constexpr std::chrono::milliseconds kPasteFetchInterval{20};
// Only fetches by the focused application's process count (when its process is known): a
// clipboard manager's or another watcher's reads are no paste. Applications (browsers) also
// watch the clipboard themselves and read new contents as soon as they appear. Before the paste
// key, the application's reads must have been quiet this many checks in a row; after its first
// fetch that follows the key, further reads hold the clipboard until they have been quiet
// kPasteQuietAfterChecks checks. On a busy machine a browser's own watcher may read only after
// the key, and its paste a few hundred milliseconds later: the wait after is long enough for
// that. A reader that never stops (one polling the clipboard) holds neither wait longer than
// its limit.
inline constexpr int kPasteQuietBeforeChecks = 3;
inline constexpr int kPasteQuietBeforeLimit = 25;
inline constexpr int kPasteQuietAfterChecks = 20;
inline constexpr int kPasteQuietAfterLimit = 60;
// Where the copy chord showed the selection right before the paste, the application owned the
// clipboard a moment ago: it is given this long after the translation took its place to take in
// that the clipboard is no longer its own, before the paste key.
inline constexpr std::chrono::milliseconds kAfterOwnCopySettle{400};

// What a replacement that went in is known to have done. Where the application shows no text, only
// a look after the paste shows it: a copy chord that copies nothing, with no click or key of the
// user's since the paste key, shows the selection replaced (a paste leaves nothing selected). A
// copy of other text (a page's copy of the caret's line), a user's input meanwhile, or a clipboard
// the user copied to meanwhile (which no chord may take over) leave it unchecked: the translation
// was pasted, and whether over the selection nobody saw.
enum class ReplaceSeen { Replaced, PastedUnchecked };

// Pastes `translation` over the selection of the focused application under the pasteboard lock.
// Refused, with nothing posted: in a terminal (its selection is output, not text to edit) with
// NotWritable "选中的内容是只读的"; when the selection read again is not byte for byte `grabbed`,
// with "选区在翻译期间变了，已放弃替换", checked before the clipboard is touched and again right
// before the key; when another application has the focus right before the key, with
// paste_target_changed(); when the user's clipboard could not be saved whole (within the
// snapshot's default limits; a type its owner lists but then says it has not got is no loss beside
// what was kept, a picture that only its owner holds, as an X pixmap, is one) or
// changed hands while it was saved, with kClipboardNotSaved before anything is written; when the clipboard does not take the
// translation, with its error; once the program is ending, with kQuittingRefusal (nothing
// written, or no key posted). A failed key post is its error; a paste the application did not
// fetch is NotWritable "应用拒绝了写入". Where the application shows no text, a click or key of
// the user's in it since it last changed its selection refuses the paste right before the key
// (kSelectionChangedMessage): the selection may be gone; and the copy chord after the paste says
// what it did (ReplaceSeen): the selection still there whole was left as it was (Chromium drops
// a paste it fetched now and then), and the paste is made again from the start, three times at
// most, before it too is NotWritable "应用拒绝了写入". Where the focused text shows the selection,
// a click or key of the user's between the last read of it and the key refuses the same way. On every path that wrote the translation, the user's
// contents go back while the translation is still ours on the clipboard (a newer copy stays): here,
// or by the program's end when it comes first (the pasteboard's pending restore).
Result<ReplaceSeen, PlatformError> paste_over_selection(const Desktop& desktop, std::string_view grabbed,
                                                        std::string_view translation);

// The refusal when another application took the focus before the key. The callers answer it as
// the target application having changed, not as a failed write.
PlatformError paste_target_changed();

}  // namespace kivo::platform
