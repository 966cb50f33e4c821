#pragma once
// The page-side interface, injected into every page before its own scripts.
//
// window.__KIVO__ (frozen):
//   metadata: { currentWindow: { label }, currentWebview: { windowLabel, label } }
//   invoke(command, args = {}) -> Promise of the reply; rejects with the error
//     value (a text for every refusal and application error). args travels as
//     JSON: keys holding undefined are dropped, null stays null.
//   transformCallback(fn, once = false) -> numeric callback id
//   unregisterCallback(id)
//   dragRegionAttribute: "data-kivo-drag-region"
// window.__KIVO_EVENTS__(batchJson): called by the shell with an event batch.
//
// The root element of a transparent window's page carries `data-opaque-window` while the screen
// has no compositing manager: nothing would show through such a window, so the page paints its
// whole area, with square corners.

#include <string>
#include <string_view>

namespace kivo::desktop {

inline constexpr std::string_view kScriptHandlerName = "kivo";
inline constexpr std::string_view kDragRegionAttribute = "data-kivo-drag-region";
// The body the shell runs to hand a batch to the page; `batch` is its one argument.
inline constexpr std::string_view kDeliverFunctionBody =
    "const f = window.__KIVO_EVENTS__; if (f) f(batch);";

// The script for the page of a window and its web view.
std::string page_script(std::string_view window_label, std::string_view webview_label);

inline constexpr std::string_view kOpaqueWindowAttribute = "data-opaque-window";
// Sets or removes the opaque-window attribute on the page's root element, also when it runs
// before the document has its root (at document start).
std::string opaque_window_script(bool opaque);

}  // namespace kivo::desktop
