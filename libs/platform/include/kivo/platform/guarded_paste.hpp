#pragma once
// Writing a translation over the focused application's selection where no editable text takes
// it: the way a user would, by pasting. The selection is read again from the same application
// first and must still be exactly the text that was translated; the user's clipboard contents
// are put back once the application has taken the pasted text.

#include <chrono>
#include <string_view>

#include "kivo/platform/capture.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// How long the application gets to fetch the pasted text before the clipboard is put back.
inline constexpr int kPasteFetchChecks = 250;
inline constexpr std::chrono::milliseconds kPasteFetchInterval{20};
// Clipboard watchers (clipboard managers, browsers) read new contents as soon as they appear.
// Before the paste key, the reads must have been quiet this many checks in a row; after the
// first fetch that follows the key, further reads hold the clipboard until they have been quiet
// kPasteQuietAfterChecks checks. On a busy machine a browser's own watcher may read only after
// the key, and its paste a few hundred milliseconds later: the wait after is long enough for
// that. A reader that never stops (one polling the clipboard) holds neither wait longer than
// its limit.
inline constexpr int kPasteQuietBeforeChecks = 3;
inline constexpr int kPasteQuietBeforeLimit = 25;
inline constexpr int kPasteQuietAfterChecks = 20;
inline constexpr int kPasteQuietAfterLimit = 60;

// Pastes `translation` over the selection under the pasteboard lock. Refused, with nothing
// posted: in a terminal (its selection is output, not text to edit) with NotWritable
// "选中的内容是只读的"; when the selection read again is not byte for byte `grabbed`, with
// "选区在翻译期间变了，已放弃替换"; when the clipboard does not take the translation, with its
// error. A failed key post is its error. The clipboard holds the user's contents again on every
// path that changed it.
Result<void, PlatformError> paste_over_selection(const Desktop& desktop, std::string_view grabbed,
                                                 std::string_view translation);

}  // namespace kivo::platform
