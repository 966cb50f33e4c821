// Journeys in which the text the user has selected now differs from the text last selected. On X,
// PRIMARY holds the text last selected, not the selection now: a Qt editor keeps PRIMARY after its
// selection is gone (a press of End), and Firefox does not hand PRIMARY a selection that a page's
// script made. kivo reads and replaces the selection the user sees now, never an older one: with
// no selection left it finds none, or rewrites the whole field; after a script's selection it
// translates the words selected now. An answer of nothing but blanks replaces nothing, and the
// panel's replace button writes nothing over a selection other than the one translated.
// The desktop's accessibility switch is on in all of them, as a screen reader's desktop has it,
// except KWrite's, a new user's desktop; the user's clipboard is the same before and after each.

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "desktop_complete.hpp"
#include "journey_with_selection.hpp"
#include "kivo/fake/sse.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo_process.hpp"
#include "screen_reader.hpp"

namespace kivo::journeys {
namespace {

// The lines of the Qt journeys: the first is selected, the second is to be kept.
const std::string kFirstLine = "Rust and C++ both compile ahead of time to native code.";
const std::string kKeptLine = "KEEP-THIS-LINE";
const std::string kDocument = kFirstLine + "\n" + kKeptLine;
// The translation of the first line, the provider's answer unless the whole text is sent.
const std::string kFirstLineAnswer = "Rust 和 C++ 都预先编译为本机代码。";
// The translation of the whole text, the answer to a request that holds the second line too.
const std::string kWholeAnswer = "Rust 和 C++ 都预先编译为本机代码。\n保留这一行";

// The Qt editor (a real QPlainTextEdit), started once the switch is on: its text is on the
// accessibility bus. The user moves the caret and selects with the keyboard.
class JourneyInQtEditor : public JourneyWithSelection {
 protected:
  void open_editor() {
    ASSERT_NO_FATAL_FAILURE(start());
    openai_fake.set_default(openai_answer({kFirstLineAnswer}), kivo::fake::RouteFilter::Chat);
    {
      // Qt takes the bus's address as its window first shows.
      PublishedAccessibilityBus bus;
      ASSERT_TRUE(bus.published());
      editor_ = std::make_unique<QtEditor>();
    }
    if (!editor_->skip_reason().empty()) KIVO_SKIP_MISSING() << editor_->skip_reason();
    ASSERT_TRUE(editor_->ready()) << "the Qt editor did not start";
    ASSERT_NO_FATAL_FAILURE(put(kDocument));
  }

  QtEditor& editor() { return *editor_; }

  // The editor's text (its answer writes a line break as "\n").
  std::string document() {
    const std::string told = editor_->text();
    std::string text;
    for (std::size_t i = 0; i < told.size(); ++i) {
      if (told.compare(i, 2, "\\n") == 0) {
        text += '\n';
        ++i;
      } else {
        text += told[i];
      }
    }
    return text;
  }

  // Puts `text` in the editor, in front with the caret at the start, and waits for the
  // accessibility bus to show it.
  void put(const std::string& text) {
    std::string line;
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    ASSERT_EQ(editor_->command("set " + line), "ok");
    sh("xdotool windowactivate --sync " + editor_->window() + " 2>/dev/null");
    ASSERT_EQ(editor_->command("focus"), "ok");
    auto& ax = accessibility_probe();
    ASSERT_TRUE(eventually([&] { return kivo::platform::read_focused_value(ax) == text; }, 30s))
        << "the editor's text is not on the accessibility bus";
  }

  // The user presses `keys` in the editor until it has `selected` selected, and PRIMARY holds
  // `primary`. On a busy machine the window may not have the keys yet when they come: the user
  // tries again (the keys start from a place of their own, so a second try selects the same).
  bool user_selects(const std::string& keys, const std::string& selected, const std::string& primary) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      sh("xdotool windowactivate --sync " + editor_->window() + " 2>/dev/null");
      xdotool(keys);
      if (eventually([&] { return editor_->selected() == selected && primary_text() == primary; }, 10s)) return true;
    }
    return false;
  }

  // The first line selected with the keyboard: PRIMARY takes it.
  bool user_selects_first_line() { return user_selects("key ctrl+Home shift+End", kFirstLine, kFirstLine); }

  void TearDown() override {
    editor_.reset();
    JourneyWithSelection::TearDown();
  }

 private:
  std::unique_ptr<QtEditor> editor_;
};

// The user selects the first line, then presses End: nothing is selected, while PRIMARY still
// holds the line. The translate hotkey sends nothing of that older line; the replace double tap
// never leaves the line with its translation beside it. Selected again, the line is replaced by
// its translation once and the second line is kept.
TEST_F(JourneyInQtEditor, QtEditorSelectionGone) {
  ASSERT_NO_FATAL_FAILURE(open_editor());
  openai_fake.push_for(kKeptLine, openai_answer({kWholeAnswer}));
  const std::string users = "the user's own clipboard";
  ASSERT_TRUE(set_clipboard(users));

  ASSERT_TRUE(user_selects_first_line()) << "the editor has selected: " << editor().selected();
  ASSERT_TRUE(user_selects("key End", "", kFirstLine))
      << "after End the editor has selected «" << editor().selected() << "», PRIMARY holds «" << primary_text() << "»";
  keep_screen("qt-selection-gone");

  // The translate hotkey with nothing selected: no request carries the line, and the panel shows
  // an error or no translation.
  {
    SCOPED_TRACE("the translate hotkey");
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kTranslateKeys)) << "the hotkey brought neither a request nor an error";
    for (const std::string& body : bodies_since(asked))
      EXPECT_EQ(body.find(kFirstLine), std::string::npos) << "the provider was sent the line selected before: " << body;
    const json view = panel_view();
    EXPECT_TRUE(!view["alert"].is_null() || view["translation"].is_null() || view["translation"] == "")
        << "the panel shows: " << view.dump();
    keep_screen("qt-selection-gone-translate");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // The replace double tap with nothing selected: the document is the translation of the whole
  // text alone, or as it was; never the line with a translation beside it.
  {
    SCOPED_TRACE("the replace double tap");
    ASSERT_TRUE(user_selects("key ctrl+Home End", "", kFirstLine));
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
    const std::vector<std::string> sent = bodies_since(asked);
    const bool whole = !sent.empty() && sent.back().find(kKeptLine) != std::string::npos;
    const json said = panel_once_ended(whole ? kWholeAnswer : kFirstLineAnswer);
    if (said.dump().find("原文已替换") != std::string::npos) {
      EXPECT_TRUE(eventually([&] { return document() == kWholeAnswer; }, 30s))
          << "replaced, the panel says, but the document reads: " << json(document()).dump()
          << "; the provider was sent: " << json(sent).dump();
      ASSERT_FALSE(sent.empty());
      EXPECT_NE(sent.back().find(kKeptLine), std::string::npos) << "the whole text was not sent: " << sent.back();
    } else {
      EXPECT_FALSE(eventually([&] { return document() != kDocument; }, 3s))
          << "refused (" << said << "), but the document reads: " << json(document()).dump();
    }
    const std::string text = document();
    EXPECT_TRUE(text == kWholeAnswer || text == kDocument) << "the document reads: " << json(text).dump();
    keep_screen("qt-selection-gone-replace");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // Selected again with the keyboard: the line is replaced by its translation once.
  {
    SCOPED_TRACE("the replace double tap over the line selected again");
    ASSERT_NO_FATAL_FAILURE(put(kDocument));
    ASSERT_TRUE(user_selects_first_line()) << "the editor has selected: " << editor().selected();
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
    ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
    EXPECT_EQ(last_sent(openai_fake), kFirstLine);
    const json said = panel_once_ended(kFirstLineAnswer);
    EXPECT_NE(said.dump().find("原文已替换"), std::string::npos) << said;
    EXPECT_TRUE(eventually([&] { return document() == kFirstLineAnswer + "\n" + kKeptLine; }, 30s))
        << "the document reads: " << json(document()).dump();
    keep_screen("qt-selected-again-replace");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
  }
}

// The provider's whole answer is a line break: nothing replaces the selected line, and the panel
// says the answer was empty.
TEST_F(JourneyInQtEditor, BlankAnswer) {
  ASSERT_NO_FATAL_FAILURE(open_editor());
  openai_fake.set_default(openai_answer({"\n"}), kivo::fake::RouteFilter::Chat);
  const std::string users = "the user's own clipboard";
  ASSERT_TRUE(set_clipboard(users));
  ASSERT_TRUE(user_selects_first_line()) << "the editor has selected: " << editor().selected();

  const std::size_t asked = chat_requests(openai_fake).size();
  ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
  ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
  EXPECT_EQ(last_sent(openai_fake), kFirstLine);
  const json said = panel_once_ended();
  EXPECT_EQ(said.dump().find("原文已替换"), std::string::npos) << said;
  EXPECT_NE(said.dump().find("响应格式不符合预期：流式响应没有产生任何内容"), std::string::npos) << said;
  EXPECT_FALSE(eventually([&] { return document() != kDocument; }, 3s))
      << "the document reads: " << json(document()).dump();
  keep_screen("qt-blank-answer");
  EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
}

// The panel shows the first line's translation; the user then selects the second line and clicks
// the panel's replace button: the second line is kept, and the panel says the selection changed.
TEST_F(JourneyInQtEditor, PanelReplaceAfterSelectionMoved) {
  ASSERT_NO_FATAL_FAILURE(open_editor());
  const std::string users = "the user's own clipboard";
  ASSERT_TRUE(set_clipboard(users));
  ASSERT_TRUE(user_selects_first_line()) << "the editor has selected: " << editor().selected();

  const std::size_t asked = chat_requests(openai_fake).size();
  ASSERT_TRUE(press_until_acted(kTranslateKeys)) << "the hotkey brought neither a request nor an error";
  ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
  EXPECT_EQ(last_sent(openai_fake), kFirstLine);
  // Shown, and done: the replace button is there.
  const std::string button = "[...document.querySelectorAll('button')].find((b) => b.textContent === '替换原文')";
  ASSERT_EQ(wait_page("panel",
                      "return " + button + " ? document.querySelector('[data-translation]')?.textContent : null;",
                      [](const json& v) { return v == json(kFirstLineAnswer); }),
            json(kFirstLineAnswer));

  ASSERT_TRUE(user_selects("key ctrl+End shift+Home", kKeptLine, kKeptLine))
      << "the editor has selected: " << editor().selected();
  keep_screen("qt-panel-replace-moved-before");
  driver().switch_to(handles().at("panel"));
  ASSERT_EQ(driver().execute("const b = " + button + "; b?.click(); return b !== undefined;"), json(true));
  const json notice = wait_page("panel", "return document.body.innerText", [](const json& v) {
    const std::string shown = v.is_string() ? v.get<std::string>() : "";
    return shown.find("已替换原文") != std::string::npos || shown.find("替换失败") != std::string::npos;
  });
  EXPECT_NE(notice.dump().find("写回原文失败：选区在翻译期间变了，已放弃替换"), std::string::npos) << notice;
  EXPECT_FALSE(eventually([&] { return document() != kDocument; }, 3s))
      << "the document reads: " << json(document()).dump();
  keep_screen("qt-panel-replace-moved");
  EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
}

// KWrite, a real KDE editor, on a file of the journey's folder, started while the accessibility
// bus's address is on the root window, as a desktop session publishes it: Qt applications then
// join the bus whatever the accessibility switch says. It shows its editing area as one editable
// text (without editing calls: kivo writes there by a paste), and marks focused besides it the
// frame around it and the buttons of its status bar, which come first in its tree. Its
// configuration is the journey's (XDG_CONFIG_HOME), with nothing to restore.
class KWrite {
 public:
  explicit KWrite(const fs::path& file)
      : child_({"/bin/sh", "-c", "exec /usr/bin/kwrite " + file.string() + " >/dev/null 2>&1"}) {}
  ~KWrite() { kill(child_.pid(), SIGTERM); }
  KWrite(const KWrite&) = delete;
  KWrite& operator=(const KWrite&) = delete;
  pid_t pid() const { return child_.pid(); }

 private:
  Child child_;
};

class JourneyInKWrite : public JourneyWithSelection {
 protected:
  // kivo on a desktop whose switch is off, and KWrite in front on a file of the two lines.
  void open_kwrite() {
    if (access("/usr/bin/kwrite", X_OK) != 0) KIVO_SKIP_MISSING() << "kwrite is not installed (scripts/setup.sh)";
    ASSERT_NO_FATAL_FAILURE(start(false));
    openai_fake.set_default(openai_answer({kFirstLineAnswer}), kivo::fake::RouteFilter::Chat);
    const fs::path file = config().parent_path().parent_path() / "two-lines.txt";
    test_support::write_file(file, kFile);
    {
      // Qt takes the bus's address as its window first shows.
      PublishedAccessibilityBus bus;
      ASSERT_TRUE(bus.published());
      kwrite_ = std::make_unique<KWrite>(file);
      ASSERT_TRUE(eventually([&] {
        window_ = sh("xdotool search --onlyvisible --pid " + std::to_string(kwrite_->pid()) +
                     " --name 'KWrite$' 2>/dev/null | head -n 1");
        return !window_.empty();
      }, 120s)) << "KWrite's window did not show";
    }
    ASSERT_TRUE(eventually([&] { return document() == kFile; }, 60s))
        << "the file is not on the accessibility bus:\n" << accessible_applications();
  }

  // The text of KWrite's editing area, and the part of it selected, as a screen reader reads
  // them; empty when it does not show exactly one.
  EditableText editing_area() const {
    const std::vector<EditableText> texts = editable_texts(kwrite_->pid());
    return texts.size() == 1 ? texts.front() : EditableText{};
  }
  std::string document() const { return editing_area().text; }
  const std::string& window() const { return window_; }

  // The user presses `keys` in KWrite until it shows `selected` selected and PRIMARY holds
  // `primary`. On a busy machine the window may not have the keys yet when they come: the user
  // tries again (the keys start from a place of their own, so a second try selects the same).
  bool user_selects(const std::string& keys, const std::string& selected, const std::string& primary) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null");
      xdotool(keys);
      if (eventually([&] { return editing_area().selected == selected && primary_text() == primary; }, 10s))
        return true;
    }
    return false;
  }

  void TearDown() override {
    kwrite_.reset();
    JourneyWithSelection::TearDown();
  }

  // The file: the two lines, each ended by a line break.
  const std::string kFile = kDocument + "\n";

 private:
  std::unique_ptr<KWrite> kwrite_;
  std::string window_;
};

// In KWrite the user selects the first line with Shift+End, then presses End: nothing is
// selected, while PRIMARY still holds the line. The replace double tap never puts the line's
// translation beside it: with nothing selected the focused text is a field without a selection,
// rewritten whole or left as it was. Selected again, the line is replaced by its translation once
// and the second line is kept.
TEST_F(JourneyInKWrite, KWriteSelectionGone) {
  ASSERT_NO_FATAL_FAILURE(open_kwrite());
  openai_fake.push_for(kKeptLine, openai_answer({kWholeAnswer}));
  const std::string users = "the user's own clipboard";
  ASSERT_TRUE(set_clipboard(users));
  const auto selects_first_line = [&] { return user_selects("key ctrl+Home shift+End", kFirstLine, kFirstLine); };

  {
    SCOPED_TRACE("the replace double tap after End");
    ASSERT_TRUE(selects_first_line()) << "KWrite shows selected: «" << editing_area().selected << "»";
    ASSERT_TRUE(user_selects("key End", "", kFirstLine))
        << "after End KWrite shows selected «" << editing_area().selected << "», PRIMARY holds «" << primary_text()
        << "»";
    keep_screen("kwrite-selection-gone");
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
    const std::vector<std::string> sent = bodies_since(asked);
    for (const std::string& body : sent) {
      EXPECT_FALSE(body.find(kFirstLine) != std::string::npos && body.find(kKeptLine) == std::string::npos)
          << "the provider was sent the line selected before, alone: " << body;
    }
    const bool whole = !sent.empty() && sent.back().find(kKeptLine) != std::string::npos;
    const json said = panel_once_ended(whole ? kWholeAnswer : kFirstLineAnswer);
    if (said.dump().find("原文已替换") != std::string::npos) {
      EXPECT_TRUE(eventually([&] { return document() == kWholeAnswer + "\n"; }, 30s))
          << "replaced, the panel says, but the document reads: " << json(document()).dump()
          << "; the provider was sent: " << json(sent).dump();
    } else {
      EXPECT_FALSE(eventually([&] { return document() != kFile; }, 3s))
          << "refused (" << said << "), but the document reads: " << json(document()).dump();
    }
    const std::string text = document();
    EXPECT_TRUE(text == kWholeAnswer + "\n" || text == kFile) << "the document reads: " << json(text).dump();
    keep_screen("kwrite-selection-gone-replace");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  {
    SCOPED_TRACE("the replace double tap over the line selected again");
    // A whole text rewritten is undone, as the user would.
    for (int undo = 0; undo < 3 && document() != kFile; ++undo) {
      sh("xdotool windowactivate --sync " + window() + " 2>/dev/null");
      xdotool("key ctrl+z");
      eventually([&] { return document() == kFile; }, 5s);
    }
    ASSERT_EQ(document(), kFile);
    ASSERT_TRUE(selects_first_line()) << "KWrite shows selected: «" << editing_area().selected << "»";
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
    ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
    EXPECT_EQ(last_sent(openai_fake), kFirstLine);
    const json said = panel_once_ended(kFirstLineAnswer);
    EXPECT_NE(said.dump().find("原文已替换"), std::string::npos) << said;
    EXPECT_TRUE(eventually([&] { return document() == kFirstLineAnswer + "\n" + kKeptLine + "\n"; }, 30s))
        << "the document reads: " << json(document()).dump();
    keep_screen("kwrite-selected-again-replace");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
  }
}

// A rich-text editor of two paragraphs on a web page. The page reports the paragraphs' texts to the
// server on every change (POST /report) and takes commands from it (POST /command): "cmd:where"
// has it say where the first paragraph's first word is on the screen (POST /where, X pixels),
// "cmd:select-word" selects that word from the script, as an editor's select-word does (POST
// /selected, the selection's text).
constexpr const char* kEditorPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>kivo editor</title></head>
<body><div id="e" contenteditable="true" style="font-size: 20px"><p>Hello there, this whole paragraph was selected first.</p><p>KEEP-THIS-LINE</p></div>
<script>
const e = document.getElementById('e');
const post = (path, body) => fetch(path, {method: 'POST', body}).catch(() => {});
const report = () => post('/report', JSON.stringify([...e.children].map((p) => p.textContent)));
new MutationObserver(report).observe(e, {subtree: true, childList: true, characterData: true});
let busy = false;
setInterval(async () => {
  if (busy) return;
  busy = true;
  try {
    const c = await (await fetch('/command', {method: 'POST'})).text();
    if (c === 'cmd:where') {
      const r = e.children[0].getClientRects()[0];
      const scale = window.devicePixelRatio;
      post('/where', JSON.stringify([Math.round((window.mozInnerScreenX + r.left + 20) * scale),
                                     Math.round((window.mozInnerScreenY + r.top + r.height / 2) * scale)]));
    } else if (c === 'cmd:select-word') {
      const range = document.createRange();
      range.setStart(e.children[0].firstChild, 0);
      range.setEnd(e.children[0].firstChild, 5);
      const s = window.getSelection();
      s.removeAllRanges();
      s.addRange(range);
      post('/selected', s.toString());
    }
  } catch (x) {
  } finally {
    busy = false;
  }
}, 100);
e.focus();
report();
post('/ready', '');
</script></body></html>
)";

const std::string kParagraph = "Hello there, this whole paragraph was selected first.";
const std::string kParagraphAnswer = "你好，这整段是最先被选中的。";
const std::string kWordAnswer = "你好";

// In Firefox the user triple-clicks the first paragraph (PRIMARY takes it), then the page's script
// selects the paragraph's first word. The translate hotkey sends that word, never the paragraph;
// the replace double tap writes the word's translation in its place or refuses with the editor
// unchanged, never the paragraph's translation over the word.
TEST_F(JourneyWithSelection, FirefoxScriptSelection) {
  if (access("/usr/bin/firefox-esr", X_OK) != 0) KIVO_SKIP_MISSING() << "firefox-esr is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(start());
  kivo::fake::FakeProvider page;
  page.set_default(kivo::fake::body_reply(200, kEditorPage, "text/html; charset=utf-8"));
  openai_fake.set_default(openai_answer({kWordAnswer}), kivo::fake::RouteFilter::Chat);
  openai_fake.push_for("this whole paragraph", openai_answer({kParagraphAnswer}));
  openai_fake.push_for("this whole paragraph", openai_answer({kParagraphAnswer}));
  const std::string users = "the user's own clipboard";
  ASSERT_TRUE(set_clipboard(users));

  Firefox browser(config().parent_path().parent_path() / "firefox-profile", page.url("/page.html"));
  ASSERT_TRUE(eventually([&] { return !page_posts(page, "/ready").empty(); }, 120s)) << "the page did not load";
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = sh("xdotool search --onlyvisible --name '^kivo editor' 2>/dev/null | head -n 1");
    return !window.empty();
  }));
  const pid_t firefox = std::stoi(sh("xdotool getwindowpid " + window + " 2>/dev/null"));
  const std::string title = "kivo editor — Mozilla Firefox";
  const std::vector<std::string> original{kParagraph, kKeptLine};
  ASSERT_TRUE(eventually([&] { return paragraphs(firefox, title) == original; }, 60s))
      << "the page is not on the accessibility bus:\n" << accessible_outline(firefox, title);
  const auto reported = [&] {
    const auto reports = page_posts(page, "/report");
    return reports.empty() ? std::string() : json::parse(reports.back()).dump();
  };
  const auto command = [&](const std::string& name, const std::string& answer_path) {
    const std::size_t before = page_posts(page, answer_path).size();
    page.push_for("/command", kivo::fake::body_reply(200, name, "text/plain"));
    std::string answer;
    eventually([&] {
      const auto posts = page_posts(page, answer_path);
      if (posts.size() <= before) return false;
      answer = posts.back();
      return true;
    });
    return answer;
  };

  // The user triple-clicks the first paragraph with the mouse: PRIMARY takes the paragraph.
  const json where = json::parse(command("cmd:where", "/where"), nullptr, false);
  ASSERT_TRUE(where.is_array() && where.size() == 2) << where;
  bool clicked = false;
  for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
    xdotool("mousemove " + std::to_string(where[0].get<int>()) + " " + std::to_string(where[1].get<int>()) +
            " click --repeat 3 --delay 80 1");
    clicked = eventually([&] { return primary_text() == kParagraph; }, 10s);
  }
  ASSERT_TRUE(clicked) << "PRIMARY holds: " << primary_text();

  // The page's script selects the first word; the accessibility bus shows that selection a moment
  // later.
  ASSERT_EQ(command("cmd:select-word", "/selected"), "Hello");
  ASSERT_TRUE(eventually([&] { return paragraph_selections(firefox, title) == std::vector<std::string>{"Hello", ""}; },
                         30s))
      << "the selections a screen reader reads: " << json(paragraph_selections(firefox, title)).dump();
  keep_screen("firefox-script-selection");
  SCOPED_TRACE("PRIMARY holds «" + primary_text() + "»");

  // The translate hotkey: the word, never the paragraph.
  {
    SCOPED_TRACE("the translate hotkey");
    ASSERT_TRUE(press_until_acted(kTranslateKeys)) << "the hotkey brought neither a request nor an error";
    EXPECT_EQ(last_sent(openai_fake), "Hello");
    keep_screen("firefox-script-selection-translate");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // The replace double tap: the word's translation in its place, or refused and unchanged.
  {
    SCOPED_TRACE("the replace double tap");
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
    ASSERT_TRUE(eventually([&] { return paragraph_selections(firefox, title) == std::vector<std::string>{"Hello", ""}; },
                           30s))
        << "the selections a screen reader reads: " << json(paragraph_selections(firefox, title)).dump();
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kReplaceTap)) << "the double tap brought neither a request nor an error";
    const bool paragraph = chat_requests(openai_fake).size() > asked &&
                           last_sent(openai_fake).find("this whole paragraph") != std::string::npos;
    const json said = panel_once_ended(paragraph ? kParagraphAnswer : kWordAnswer);
    const std::string replaced = json({kWordAnswer + " there, this whole paragraph was selected first.", kKeptLine}).dump();
    if (said.dump().find("原文已替换") != std::string::npos) {
      EXPECT_TRUE(eventually([&] { return reported() == replaced; }, 30s))
          << "replaced, the panel says, but the editor holds: " << reported();
    } else {
      EXPECT_FALSE(eventually([&] { return reported() != json(original).dump(); }, 3s))
          << "refused (" << said << "), but the editor holds: " << reported();
    }
    EXPECT_TRUE(reported() == replaced || reported() == json(original).dump()) << "the editor holds: " << reported();
    if (chat_requests(openai_fake).size() > asked) {
      EXPECT_EQ(last_sent(openai_fake), "Hello");
    }
    keep_screen("firefox-script-selection-replace");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == users; }, 10s)) << clipboard_text();
  }
}

}  // namespace
}  // namespace kivo::journeys
