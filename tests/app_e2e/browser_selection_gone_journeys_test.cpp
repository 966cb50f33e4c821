// Journeys in the browsers on the desktop a new user has: the accessibility switch off, the
// accessibility bus published on the root window as a session does at login, Chromium started
// without accessibility flags and Firefox ESR as it comes. Neither shows a page on the bus, so
// kivo sees only PRIMARY, which both keep after their selection has gone. In a text area of two
// lines and in an editable element of two paragraphs the user triple-clicks the first, translates
// it, gives the selection up (a click at the end of the second line, End in the editor) and
// double-taps the replace action: nothing is selected now, so nothing is written, never the
// translation beside the original. Selected again, the line is replaced once by its translation.
// A page that copies the caret's line with nothing selected (as the web's code editors do) shows
// no gone selection by its copy: a click since the line was selected refuses the replacement.
// And a click into the text the moment kivo copies the selection right before the paste stops the
// paste. The page reports what it holds to the server that serves it; the clipboard is the user's
// before and after each step.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "click_on_copy.hpp"
#include "desktop_complete.hpp"
#include "journey_with_selection.hpp"
#include "kivo/core/text.hpp"
#include "kivo/fake/sse.hpp"

namespace kivo::journeys {
namespace {

// The first line of each field is selected and translated, the second is to be kept.
const std::string kAreaLine = "Rust and C++ both compile ahead of time to native code.";
const std::string kAreaKept = "KEEP-THIS-LINE";
const std::string kAreaAnswer = "Rust 和 C++ 都预先编译为本机代码 🚀。";
const std::string kEditorLine = "Both produce fast programs without a virtual machine.";
const std::string kEditorKept = "KEEP-THIS-PARAGRAPH";
const std::string kEditorAnswer = "两者都无需虚拟机就能生成快速的程序 👍🏽⚡️。";

// A code area of two lines whose page copies the caret's line when nothing is selected, as the web's
// code editors do.
const std::string kCodeLine = "Both languages give the programmer control over memory.";
const std::string kCodeKept = "KEEP-THIS-CODE-LINE";
const std::string kCodeAnswer = "两种语言都让程序员掌控内存。";

// What the replacement says where nothing is selected now and the field cannot be rewritten whole.
constexpr const char* kNothingSelectedNow = "当前位置不可写入：当前输入框不支持整体改写";
// What it says where the browser left out every paste of the translation.
constexpr const char* kPasteDropped = "当前位置不可写入：应用拒绝了写入";
// What it says where the user clicked into the text while kivo looked, or since the selection.
constexpr const char* kSelectionChanged = "选区在翻译期间变了，已放弃替换";
constexpr const char* kSelectionMayBeGone = "选中文字之后又有点击或按键";
// What the panel says of a paste that no look showed to have replaced the selection.
constexpr const char* kPastedUnchecked = "译文已粘贴，没能确认它替换了原文";

// A form's text area of two lines, an editable element of two paragraphs and a code area of two
// lines whose copy handler copies the caret's line when nothing is selected. The page reports what
// they hold to the server on every change and when asked (POST /report: {"area": the text area's
// text, "editor": the editor's paragraphs, "code": the code area's text}), and takes commands from
// it (POST /command): "cmd:where" has it say where on the screen the user clicks (POST /where: the
// first line of each field, the end of the text area's second line and of the code area's first,
// in X pixels; from the last pointer event, so
// null until the pointer has moved over the page since the last question), "cmd:selection" what
// is selected (POST /selection), "cmd:report" what it holds. It tells each key, paste and edit it
// gets (POST /event): a failure's message says what the paste brought and what it inserted.
std::string fields_page() {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>kivo fields</title>
<style>
body { margin: 30px; font: 20px/30px sans-serif; }
textarea { display: block; box-sizing: border-box; width: 760px; height: 110px; padding: 6px; border: 1px solid #777;
           font: inherit; resize: none; }
#c { margin-top: 40px; font-family: monospace; }
#e { box-sizing: border-box; width: 760px; margin-top: 40px; padding: 6px; border: 1px solid #777; }
#e p { margin: 0 0 12px; }
</style></head>
<body><textarea id="t" spellcheck="false"></textarea>
<div id="e" contenteditable="true" spellcheck="false"><p></p><p></p></div>
<textarea id="c" spellcheck="false"></textarea>
<script>
const t = document.getElementById('t'), e = document.getElementById('e'), code = document.getElementById('c');
code.value = )" + json(kCodeLine + "\n" + kCodeKept).dump() + R"(;
// With nothing selected, the caret's line and its break are copied, as the web's code editors do.
code.addEventListener('copy', (ev) => {
  if (code.selectionStart !== code.selectionEnd) return;
  const v = code.value, at = code.selectionStart, start = v.lastIndexOf('\n', at - 1) + 1, end = v.indexOf('\n', at);
  ev.clipboardData.setData('text/plain', v.substring(start, end < 0 ? v.length : end) + '\n');
  ev.preventDefault();
});
t.value = )" + json(kAreaLine + "\n" + kAreaKept).dump() + R"(;
e.children[0].textContent = )" + json(kEditorLine).dump() + R"(;
e.children[1].textContent = )" + json(kEditorKept).dump() + R"(;
const post = (path, body) => fetch(path, {method: 'POST', body}).catch(() => {});
const report = () => post('/report', JSON.stringify({area: t.value, editor: [...e.children].map((p) => p.textContent),
                                                    code: code.value}));
t.addEventListener('input', report);
code.addEventListener('input', report);
new MutationObserver(report).observe(e, {subtree: true, childList: true, characterData: true});
// What reaches the page from the keyboard and the clipboard (keys, pastes and what they insert),
// for a failure's message.
document.addEventListener('keydown', (ev) => post('/event', (ev.ctrlKey ? 'ctrl+' : '') + ev.key), true);
document.addEventListener('paste', (ev) => post('/event', 'paste ' + JSON.stringify(ev.clipboardData.getData('text/plain'))), true);
document.addEventListener('beforeinput', (ev) => post('/event', ev.inputType + ' ' +
    JSON.stringify(ev.data ?? ev.dataTransfer?.getData('text/plain') ?? null)), true);
document.addEventListener('focusout', (ev) => post('/event', 'focusout ' + (ev.target.id || ev.target.nodeName)), true);
let offset = null;
const track = (ev) => { offset = [ev.screenX - ev.clientX, ev.screenY - ev.clientY]; };
document.addEventListener('mousemove', track);
document.addEventListener('mousedown', track);
const at = (x, y) => [Math.round((x + offset[0]) * devicePixelRatio), Math.round((y + offset[1]) * devicePixelRatio)];
let busy = false;
setInterval(async () => {
  if (busy) return;
  busy = true;
  try {
    const c = await (await fetch('/command', {method: 'POST'})).text();
    if (c === 'cmd:where') {
      // A bar the browser shows above the page moves it: only a pointer event since the last
      // question tells where it is now.
      if (offset === null) {
        post('/where', 'null');
      } else {
        const a = t.getBoundingClientRect(), p = e.children[0].getBoundingClientRect(), k = code.getBoundingClientRect();
        post('/where', JSON.stringify({areaLine: at(a.left + 40, a.top + 7 + 15), areaEnd: at(a.left + 700, a.top + 7 + 45),
                                       editorLine: at(p.left + 40, p.top + p.height / 2),
                                       codeLine: at(k.left + 40, k.top + 7 + 15), codeLineEnd: at(k.left + 740, k.top + 7 + 15)}));
        offset = null;
      }
    } else if (c === 'cmd:selection') {
      const area = document.activeElement;
      post('/selection', area === t || area === code ? area.value.substring(area.selectionStart, area.selectionEnd)
                                                  : window.getSelection().toString());
    } else if (c === 'cmd:report') {
      report();
    }
  } catch (x) {
  } finally {
    busy = false;
  }
}, 100);
report();
post('/ready', '');
</script></body></html>
)";
}

// One field of the page, and how the user gives its selection up.
struct Field {
  std::string name;     // of the screenshots
  std::string where;    // the key of its first line in the page's /where
  std::string holds;    // the key of its text in the page's /report
  std::string line, kept, answer;
  std::string give_up_at;  // where in /where a click gives the selection up; End when empty
  // What the replacement says once the selection is given up: nothing is selected (the copy chord
  // copies nothing); or, where the page copies the caret's line, that the selection may be gone.
  const char* refusal;
  // The page copies the caret's line with nothing selected: after the paste, too, so that no look
  // shows the replacement, and the panel says the translation was pasted unchecked.
  bool copies_caret_line = false;
};

// kivo on the new user's desktop and the page of three fields in a browser.
class JourneyInBrowser : public JourneyWithSelection {
 protected:
  void SetUp() override {
    JourneyWithSelection::SetUp();
    page_.set_default(kivo::fake::body_reply(200, fields_page(), "text/html; charset=utf-8"));
  }

  void TearDown() override {
    JourneyWithSelection::TearDown();
    bus_.reset();
  }

  // kivo with the switch off and the bus published, as a session has them before the browser
  // starts.
  void start_desktop() {
    ASSERT_NO_FATAL_FAILURE(start(false));
    bus_ = std::make_unique<PublishedAccessibilityBus>();
    ASSERT_TRUE(bus_->published());
    ASSERT_TRUE(set_clipboard(kUsers));
  }

  std::string page_url() const { return page_.url("/fields.html"); }
  fs::path profile(const std::string& name) const { return config().parent_path().parent_path() / name; }

  // Waits for the page and its window, and learns where the user clicks.
  void page_loaded() {
    ASSERT_TRUE(eventually([&] { return !page_posts(page_, "/ready").empty(); }, 120s)) << "the page did not load";
    ASSERT_TRUE(eventually([&] {
      window_ = sh("xdotool search --onlyvisible --name '^kivo fields' 2>/dev/null | head -n 1");
      return !window_.empty();
    })) << "the browser's window did not show";
    window_class_ = sh("xprop -id " + window_ + " WM_CLASS 2>/dev/null");
    ASSERT_EQ(holds(), served()) << "the page does not hold its text";
  }

  // The user's journey in `field`: see the top of this file.
  void journey_in(const Field& field) {
    SCOPED_TRACE(field.name + " in " + window_class_);
    // (The other field may hold its translation already.)
    const json before = holds();
    ASSERT_EQ(before[field.holds], served()[field.holds]) << "the page holds: " << before.dump();
    const std::string prefix = browser_ + "-" + field.name;

    // The user triple-clicks the first line: it is selected, and PRIMARY takes it.
    ASSERT_TRUE(user_selects(field)) << "selected: «" << selection() << "», PRIMARY holds «" << primary_text() << "»";
    keep_screen(prefix + "-selected");

    // The translate hotkey sends the line.
    {
      SCOPED_TRACE("the translate hotkey");
      openai_fake.push_for(field.line, openai_answer({field.answer}));
      const std::size_t asked = chat_requests(openai_fake).size();
      ASSERT_TRUE(press_until_acted(kTranslateKeys)) << "the hotkey brought neither a request nor an error";
      ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
      EXPECT_EQ(core::trim(last_sent(openai_fake)), field.line);
      EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                          [&](const json& v) { return v == json(field.answer); }),
                json(field.answer));
      keep_screen(prefix + "-translated");
      EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
      ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
    }

    // The user gives the selection up; the browser keeps the line as PRIMARY.
    ASSERT_TRUE(user_gives_selection_up(field)) << "selected: «" << selection() << "»";
    ASSERT_EQ(core::trim(primary_text()), field.line) << "PRIMARY no longer holds the line selected before";
    keep_screen(prefix + "-selection-gone");

    // The replace double tap with nothing selected: nothing is written, never the translation
    // beside the line; the panel says the place cannot be written.
    {
      SCOPED_TRACE("the replace double tap with nothing selected");
      openai_fake.push_for(field.line, openai_answer({field.answer}));
      const std::size_t asked = chat_requests(openai_fake).size(), seen = events_seen();
      ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
      const std::vector<std::string> sent = bodies_since(asked);
      const json said = panel_once_ended(field.answer);
      EXPECT_FALSE(eventually([&] { return holds() != before; }, 3s))
          << "the page holds: " << holds().dump() << "; the panel says: " << said << "; the provider was sent "
          << json(sent).dump() << "; the page got " << events_since(seen).dump();
      EXPECT_EQ(holds(), before);
      for (const std::string& body : sent)
        EXPECT_EQ(body.find(field.line), std::string::npos) << "the provider was sent the line selected before: " << body;
      EXPECT_NE(said.dump().find(field.refusal), std::string::npos) << said;
      keep_screen(prefix + "-selection-gone-replace");
      EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
      ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
    }

    // Selected again, the line is replaced by its translation once; the second line is kept.
    {
      SCOPED_TRACE("the replace double tap over the line selected again");
      ASSERT_TRUE(user_selects(field)) << "selected: «" << selection() << "», PRIMARY holds «" << primary_text() << "»";
      openai_fake.push_for(field.line, openai_answer({field.answer}));
      const std::size_t asked = chat_requests(openai_fake).size(), seen = events_seen();
      ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
      ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
      EXPECT_EQ(core::trim(last_sent(openai_fake)), field.line);
      const json said = panel_once_ended(field.answer);
      json replaced = before;
      replaced[field.holds] =
          field.holds == "editor" ? json({field.answer, field.kept}) : json(field.answer + "\n" + field.kept);
      // Chromium, shown by no text, now and then drops a paste it fetched whole (its page gets an
      // empty paste) and keeps the selection; kivo pastes once more. Should every paste be dropped,
      // the page is as it was and the panel says the application refused the text: never the
      // translation beside the original, never a replacement said done that did not happen. In
      // Firefox the line is replaced once.
      auto failure = [&] {
        return "the page holds: " + holds().dump() + "; the panel says: " + said.dump() + "; the page got " +
               events_since(seen).dump();
      };
      if (browser_ == "chromium" && said.dump().find(kPasteDropped) != std::string::npos) {
        EXPECT_FALSE(eventually([&] { return holds() != before; }, 3s)) << failure();
      } else {
        // Where the page copies the caret's line, nothing shows the replacement: it is said pasted.
        EXPECT_NE(said.dump().find(field.copies_caret_line ? kPastedUnchecked : "原文已替换"), std::string::npos)
            << failure();
        EXPECT_TRUE(eventually([&] { return holds() == replaced; }, 30s))
            << failure() << "; the provider was sent " << json(last_sent(openai_fake)).dump();
      }
      keep_screen(prefix + "-replaced");
      EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
      ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
    }
  }

  // The user selects the field's first line, double-taps the replace action and clicks at the end
  // of the text area's second line the moment the browser copies the selection for kivo the second
  // time (the first when the text is taken, the second right before the paste): the selection is
  // gone before the paste key, and nothing is written; the panel says the selection changed.
  void click_as_kivo_looks(const Field& field) {
    SCOPED_TRACE("a click as kivo looks, " + field.name + " in " + window_class_);
    const json before = holds();
    ASSERT_TRUE(user_selects(field)) << "selected: «" << selection() << "», PRIMARY holds «" << primary_text() << "»";
    const json end = where("areaEnd");
    ASSERT_TRUE(end.is_array()) << "the page did not say where its text area ends";
    const std::string pid = sh("xdotool getwindowpid " + window_ + " 2>/dev/null");
    ASSERT_FALSE(pid.empty()) << "the browser's window names no process";
    openai_fake.push_for(field.line, openai_answer({field.answer}));
    const std::size_t asked = chat_requests(openai_fake).size(), seen = events_seen();
    ClickOnCopy click(static_cast<pid_t>(std::stol(pid)), 2, end[0].get<int>(), end[1].get<int>());
    ASSERT_TRUE(click.ready()) << "the click could not watch the clipboard";
    ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
    ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
    const json said = panel_once_ended(field.answer);
    EXPECT_TRUE(click.clicked()) << "the browser did not copy twice; the panel says: " << said;
    EXPECT_FALSE(eventually([&] { return holds() != before; }, 3s))
        << "the page holds: " << holds().dump() << "; the panel says: " << said << "; the page got "
        << events_since(seen).dump();
    EXPECT_EQ(holds(), before);
    EXPECT_NE(said.dump().find(kSelectionChanged), std::string::npos) << said;
    keep_screen(browser_ + "-click-as-kivo-looks");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // What reached the page from the keyboard and the clipboard (keys, pastes, focus lost) since
  // `seen` had.
  json events_since(std::size_t seen) const {
    const std::vector<std::string> all = page_posts(page_, "/event");
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
  }
  std::size_t events_seen() const { return page_posts(page_, "/event").size(); }

  // What the page holds now, as it reports when asked.
  json holds() { return json::parse(command("cmd:report", "/report"), nullptr, false); }
  // The page's text as it was served.
  static json served() {
    return {{"area", kAreaLine + "\n" + kAreaKept}, {"editor", {kEditorLine, kEditorKept}},
            {"code", kCodeLine + "\n" + kCodeKept}};
  }

  std::string browser_;  // of the screenshots

 private:
  static constexpr const char* kUsers = "the user's own clipboard";

  void activate() { sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null"); }

  // Where on the screen the page's `place` is now (see the page); null when the page could not
  // tell. The pointer moves over the page first, so that the page knows where it is.
  json where(const std::string& place) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      xdotool("mousemove --window " + window_ + " " + std::to_string(300 + (attempt % 2) * 20) + " 500");
      const json told = json::parse(command("cmd:where", "/where"), nullptr, false);
      if (told.is_object()) return told[place];
    }
    return nullptr;
  }

  // The user clicks `times` at the page's `place`; false when the page could not tell where it is.
  bool click_at(const std::string& place, int times) {
    const json point = where(place);
    if (!point.is_array()) return false;
    xdotool("mousemove " + std::to_string(point[0].get<int>()) + " " + std::to_string(point[1].get<int>()) +
            " click --repeat " + std::to_string(times) + " --delay 80 1");
    return true;
  }

  // What is selected in the page now.
  std::string selection() { return command("cmd:selection", "/selection"); }

  // The user triple-clicks the field's first line until the page has it selected and PRIMARY holds
  // it. On a busy machine a click may come before the window has the pointer: the user clicks
  // again.
  bool user_selects(const Field& field) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      activate();
      if (!click_at(field.where, 3)) return false;
      if (eventually(
              [&] { return core::trim(selection()) == field.line && core::trim(primary_text()) == field.line; }, 10s))
        return true;
    }
    return false;
  }

  // The user gives the selection up: a click at the end of the text area's second line, or End in
  // the editor; true once the page has nothing selected.
  bool user_gives_selection_up(const Field& field) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      activate();
      if (!field.give_up_at.empty()) {
        if (!click_at(field.give_up_at, 1)) return false;
      } else {
        xdotool("key End");
      }
      if (eventually([&] { return selection().empty(); }, 10s)) return true;
    }
    return false;
  }

  // Sends the page `name` and waits for its answer at `answer_path`; "" when none came.
  std::string command(const std::string& name, const std::string& answer_path) {
    const std::size_t before = page_posts(page_, answer_path).size();
    page_.push_for("/command", kivo::fake::body_reply(200, name, "text/plain"));
    std::string answer;
    eventually([&] {
      const auto posts = page_posts(page_, answer_path);
      if (posts.size() <= before) return false;
      answer = posts.back();
      return true;
    });
    return answer;
  }

  kivo::fake::FakeProvider page_;
  std::unique_ptr<PublishedAccessibilityBus> bus_;
  std::string window_, window_class_;
};

const Field kArea{"textarea", "areaLine", "area", kAreaLine, kAreaKept, kAreaAnswer, "areaEnd", kNothingSelectedNow};
const Field kEditor{"editor", "editorLine", "editor", kEditorLine, kEditorKept, kEditorAnswer, "", kNothingSelectedNow};
const Field kCode{"code",          "codeLine",         "code", kCodeLine, kCodeKept, kCodeAnswer, "codeLineEnd",
                  kSelectionMayBeGone, true};

TEST_F(JourneyInBrowser, ChromiumSelectionGone) {
  if (!Chromium::installed()) KIVO_SKIP_MISSING() << "chromium is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  browser_ = "chromium";
  Chromium browser(profile("chromium-profile"), page_url());
  ASSERT_NO_FATAL_FAILURE(page_loaded());
  for (const Field& field : {kArea, kEditor}) ASSERT_NO_FATAL_FAILURE(journey_in(field));
}

TEST_F(JourneyInBrowser, FirefoxSelectionGone) {
  if (!Firefox::installed()) KIVO_SKIP_MISSING() << "firefox-esr is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  browser_ = "firefox";
  Firefox browser(profile("firefox-profile"), page_url());
  ASSERT_NO_FATAL_FAILURE(page_loaded());
  for (const Field& field : {kArea, kEditor}) ASSERT_NO_FATAL_FAILURE(journey_in(field));
}

// The user clicks into the text while kivo works: as kivo copies the selection right before the
// paste, and after translating a line of a page that copies the caret's line.
TEST_F(JourneyInBrowser, ChromiumClicksWhileKivoWorks) {
  if (!Chromium::installed()) KIVO_SKIP_MISSING() << "chromium is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  browser_ = "chromium";
  Chromium browser(profile("chromium-profile"), page_url());
  ASSERT_NO_FATAL_FAILURE(page_loaded());
  ASSERT_NO_FATAL_FAILURE(click_as_kivo_looks(kArea));
  ASSERT_NO_FATAL_FAILURE(journey_in(kCode));
}

TEST_F(JourneyInBrowser, FirefoxClicksWhileKivoWorks) {
  if (!Firefox::installed()) KIVO_SKIP_MISSING() << "firefox-esr is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  browser_ = "firefox";
  Firefox browser(profile("firefox-profile"), page_url());
  ASSERT_NO_FATAL_FAILURE(page_loaded());
  ASSERT_NO_FATAL_FAILURE(click_as_kivo_looks(kArea));
  ASSERT_NO_FATAL_FAILURE(journey_in(kCode));
}

}  // namespace
}  // namespace kivo::journeys
