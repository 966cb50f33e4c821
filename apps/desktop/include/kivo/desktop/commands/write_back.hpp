#pragma once
// Putting text back where the user works: the panel's translation in place of the selection it
// came from, the compose window's result pasted into the application it was opened over, and a
// plain copy. The waits (an application coming to the front, the pause after a key chord) go
// through the desktop's clock, so tests run them on a virtual one.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kNotFromAnotherApp =
    "这段文字不是从别的应用里取的，没有可替换的原文";
inline constexpr std::string_view kComposeNotPasted =
    "译文已复制到剪贴板，但原来的应用没能回到前台，没有自动粘贴。可以手动 Ctrl+V。";

// How activate_app watches for the application: this many looks, this far apart, and a short
// settling pause once it is in front.
inline constexpr int kActivateChecks = 24;
inline constexpr std::chrono::milliseconds kActivateCheckInterval{25};
inline constexpr std::chrono::milliseconds kActivateSettle{50};

// Brings the application with this decimal pid to the front and waits, a bounded time, until it
// has the focus. A text that is not a positive 32-bit number, or an application that cannot be
// raised, returns at once; callers read the focused application to learn the outcome.
void activate_app(const AppHandle& app, std::string_view pid_text);

// Writes `text` over the selection of the application the panel's text came from, only while
// that selection is still exactly `source` (the text the panel's translation was made from):
// through the focused element when it accepts it, else by a guarded paste over the selection.
// Refuses a blank `text` before anything else (as an answer without text), and refuses when the
// panel's text came from no other application, when another application is in front, without
// accessibility, over a read-only selection, and when the selection is no longer `source`, cannot
// be read, or no `source` was given; nothing is written then.
Reply replace_source(const AppHandle& app, std::string_view text,
                     const std::optional<std::string>& source = std::nullopt);

// Copies the compose window's result, hides the window and, when `paste`, pastes it into the
// compose target; a target that is unknown or does not come to the front gets the text left on
// the pasteboard, reported in the panel and answered as the error.
Reply compose_commit(const AppHandle& app, std::string_view text, bool paste);

}  // namespace kivo::desktop
