/*
 * Builds two page scripts by filling placeholders in templates. The bridge script publishes
 * invoke, which posts {cmd, args} as JSON text and unwraps an "ok" or "err" reply, and a delivery
 * function that runs registered callbacks for batches of [handler, id, event, payload]. It also
 * turns a press on a drag region into a window drag and a double click there into a maximise
 * toggle. It does nothing if the bridge already exists or the page has no kivo message channel.
 * The opaque script sets or clears an attribute on the root element, waiting for that element if
 * necessary.
 */
#include "kivo/desktop/shell/page_script.hpp"

#include <nlohmann/json.hpp>

namespace kivo::desktop {
namespace {

// Placeholders: @WINDOW@ and @WEBVIEW@ become JSON string literals.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  if (window.__KIVO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kivo;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const windowLabel = @WINDOW@;
  const webviewLabel = @WEBVIEW@;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, once ? (arg) => { callbacks.delete(id); return fn(arg); } : fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }

  function invoke(command, args = {}) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message).then(
      (reply) => {
        const r = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
        return r.ok;
      },
      (e) => { throw String(e && e.message ? e.message : e); });
  }

  function deliver(batchJson) {
    for (const [handler, id, event, payload] of JSON.parse(batchJson)) {
      const fn = callbacks.get(handler);
      if (!fn) continue;
      try { fn({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  const dragAttribute = "data-kivo-drag-region";
  const interactive = "button, a, input, textarea, select, option, label, summary, [contenteditable], [role=button]";
  let doubleDownAt = null;
  document.addEventListener("mousedown", (e) => {
    doubleDownAt = null;
    const el = e.target;
    if (e.button !== 0 || !(el instanceof Element) || !el.hasAttribute(dragAttribute)) return;
    if (el.matches(interactive)) return;
    if (e.detail === 2) { doubleDownAt = [e.screenX, e.screenY]; return; }
    if (e.detail === 1) {
      e.preventDefault();
      invoke("plugin:window|start_dragging").catch(() => {});
    }
  }, true);
  document.addEventListener("mouseup", (e) => {
    const at = doubleDownAt;
    doubleDownAt = null;
    if (!at || e.button !== 0 || e.screenX !== at[0] || e.screenY !== at[1]) return;
    invoke("plugin:window|internal_toggle_maximize").catch(() => {});
  }, true);

  const metadata = Object.freeze({
    currentWindow: Object.freeze({ label: windowLabel }),
    currentWebview: Object.freeze({ windowLabel, label: webviewLabel }),
  });
  Object.defineProperty(window, "__KIVO__", {
    value: Object.freeze({ metadata, invoke, transformCallback, unregisterCallback,
                           dragRegionAttribute: dragAttribute }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__KIVO_EVENTS__", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// @OPAQUE@ becomes true or false.
constexpr std::string_view kOpaqueTemplate = R"JS((() => {
  "use strict";
  const apply = () => document.documentElement.toggleAttribute("data-opaque-window", @OPAQUE@);
  if (document.documentElement) return apply();
  const watch = new MutationObserver(() => {
    if (!document.documentElement) return;
    watch.disconnect();
    apply();
  });
  watch.observe(document, { childList: true });
})();
)JS";

std::string quoted(std::string_view text) {
  // JSON string literals are valid JavaScript; escape the two line
  // separators JSON allows raw but older JavaScript did not.
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', true,
                                                             nlohmann::json::error_handler_t::replace);
  return out;
}

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again and the loop ends. The searched text must not be empty, as an empty one
  // matches at every position.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string opaque_window_script(bool opaque) {
  std::string script(kOpaqueTemplate);
  // The value becomes the second argument of toggleAttribute, where true adds the attribute and
  // false removes it. Running the script again with the other value therefore switches the page
  // over, and repeating the same value changes nothing.
  replace_all(script, "@OPAQUE@", opaque ? "true" : "false");
  return script;
}

// The labels are fixed in the text, so each window and web view pair needs a script of its own.
// Running the result twice in one page is harmless, because the second run finds __KIVO__ and
// returns.
std::string page_script(std::string_view window_label, std::string_view webview_label) {
  std::string script(kTemplate);
  replace_all(script, "@WINDOW@", quoted(window_label));
  replace_all(script, "@WEBVIEW@", quoted(webview_label));
  return script;
}

}  // namespace kivo::desktop
