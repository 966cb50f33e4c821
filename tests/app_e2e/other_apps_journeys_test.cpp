// Journeys in real applications other than the GTK test application. A Qt editor and Chromium
// show their text on the accessibility bus only while the desktop's accessibility switch is on.
// Without the switch kivo reaches the selection by the keys a user would press (a combination
// hotkey pressed quickly or held the way a person holds it) and writes it back by a guarded paste;
// the accessibility button turns the switch on, both pages show it, and a restarted editor is
// read and written over the accessibility bus. A rich-text editor in Chromium is read and written
// with Chromium's accessibility on, as a screen reader has it. LibreOffice Writer shows its
// document there whatever the switch says.
// The user's clipboard is the same before and after each of these.

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/platform/x11_accessibility.hpp"

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "desktop_complete.hpp"
#include "journey.hpp"
#include "kivo/core/text.hpp"
#include "kivo/fake/sse.hpp"
#include "kivo_process.hpp"
#include "screen_reader.hpp"

namespace kivo::journeys {
namespace {


struct PressForm {
  std::string name;
  std::string keys;  // xdotool's arguments
};

// Modifiers down, the key down, held 150 ms, the key up, the modifiers up 100 ms later.
std::string held_like_a_person(const std::vector<std::string>& modifiers, const std::string& key) {
  std::string keys;
  for (const auto& m : modifiers) keys += "keydown " + m + " ";
  keys += "keydown " + key + " sleep 0.15 keyup " + key + " sleep 0.1";
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) keys += " keyup " + *m;
  return keys;
}

TEST_F(Journey, CombinationHotkeys) {
  write_settings({{"selectionHotkey", "Ctrl+Alt+Y"}, {"compareHotkey", "Alt+P"},
                  {"compareProviders", {"openai", "anthropic"}}});
  openai_fake.set_default(openai_answer({"译文"}), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  QtEditor editor;
  if (!editor.skip_reason().empty()) KIVO_SKIP_MISSING() << editor.skip_reason();
  ASSERT_TRUE(editor.ready()) << "the Qt editor did not start";

  struct Action {
    std::string name;
    const kivo::fake::FakeProvider& fake;  // the provider that must receive the selection
    std::vector<PressForm> forms;
  };
  const std::vector<Action> actions = {
      {"translate", openai_fake,
       {{"quick", "key ctrl+alt+y"}, {"held", held_like_a_person({"ctrl", "alt"}, "y")}}},
      {"compare", anthropic_fake, {{"quick", "key alt+p"}, {"held", held_like_a_person({"alt"}, "p")}}},
  };
  constexpr int kRepeats = 10;
  std::vector<std::string> lost, clipboard_changed;
  for (const Action& action : actions) {
    for (const PressForm& form : action.forms) {
      // Every lost press waits out its limit: a few are enough to know.
      for (int i = 0; i < kRepeats && lost.size() < 3; ++i) {
        const std::string tag = action.name + " " + form.name + " " + std::to_string(i);
        const std::string sentence = "Sentence " + std::to_string(i) + " of the " + form.name + " " + action.name + ".";
        const std::string before = "the user's own clipboard, " + tag;
        ASSERT_TRUE(set_clipboard(before)) << tag;
        // A script's selection: only the editor knows it, so a copy is the one way to it.
        ASSERT_TRUE(editor.select_all_of(sentence, false)) << tag << ": the editor did not come to the front";
        const std::size_t asked = chat_requests(action.fake).size();
        xdotool(form.keys);
        const bool arrived = eventually([&] { return chat_requests(action.fake).size() > asked; }, 15s);
        if (!arrived || chat_requests(action.fake).back().body.find(sentence) == std::string::npos) {
          lost.push_back(tag);
          continue;
        }
        if (!eventually([&] { return clipboard_text() == before; }, 5s))
          clipboard_changed.push_back(tag + ": " + clipboard_text());
      }
    }
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << 4 * kRepeats
                            << " presses did not bring the selection to the provider, first: " << lost.front();
  EXPECT_TRUE(clipboard_changed.empty()) << "the clipboard was not put back: " << clipboard_changed.front();
  EXPECT_EQ(editor.text(), "Sentence 9 of the held compare.") << "the copy changed the user's text";
}

TEST_F(Journey, QtEditor) {
  write_settings({});
  // The help page opens through xdg-open: this one notes what it was given.
  const fs::path bin = config().parent_path().parent_path() / "bin";
  const fs::path opened = bin / "opened.txt";
  fs::create_directories(bin);
  test_support::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> " + opened.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  // Whether the permission card in the page of `label` shows `state`, once it does.
  const auto card_showing = [&](const std::string& label, const std::string& card, const std::string& state) {
    return wait_page(label,
                     "return document.querySelector(" + json(card).dump() + ")?.innerText.includes(" +
                         json(state).dump() + ") ?? false;",
                     [](const json& v) { return v == json(true); });
  };
  auto editor = std::make_unique<QtEditor>();
  if (!editor->skip_reason().empty()) KIVO_SKIP_MISSING() << editor->skip_reason();
  ASSERT_TRUE(editor->ready()) << "the Qt editor did not start";

  // The switch is off and kivo says so; asking never turns it on.
  ASSERT_EQ(accessibility_switch(), "false");
  EXPECT_EQ(invoke("compose", "accessibility_trusted"), json({{"ok", false}}));

  // Without the switch the editor shows no text: its PRIMARY is only the text last selected, and
  // its copy chord is no sign of a selection now (a Qt editor may copy the caret's line). The
  // replacement is refused before anything is sent or touched, and the panel names the switch.
  {
    const std::string before = "the user's clipboard before the replacement";
    ASSERT_TRUE(set_clipboard(before));
    ASSERT_TRUE(editor->select_all_of("Good morning, how are you today?", true));
    const std::size_t asked = chat_requests(openai_fake).size();
    watch_panel_text();
    xdotool("key alt+shift+y");
    const json refused = next_panel_error();
    EXPECT_NE(refused.dump().find("打开辅助功能开关后重新启动这个应用"), std::string::npos) << refused;
    EXPECT_EQ(chat_requests(openai_fake).size(), asked) << "a translation was asked for all the same";
    EXPECT_EQ(editor->text(), "Good morning, how are you today?");
    EXPECT_EQ(clipboard_text(), before);
    screenshots("panel", "qt-replace-refused-switch-off");
  }

  // The translate hotkey brings the selection to the provider: PRIMARY, where nothing else shows
  // one.
  {
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(editor->select_all_of("Where is the station?", true));
    openai_fake.push(openai_answer({"车站在哪里？"}), kivo::fake::RouteFilter::Chat);
    xdotool("key alt+shift+t");
    ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
    EXPECT_NE(chat_requests(openai_fake).back().body.find("Where is the station?"), std::string::npos);
    EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                        [](const json& v) { return v == json("车站在哪里？"); }),
              json("车站在哪里？"));
  }

  // Both pages show the switch off.
  ASSERT_EQ(invoke("compose", "open_settings"), json({{"ok", nullptr}}));
  ASSERT_EQ(invoke("compose", "open_onboarding"), json({{"ok", nullptr}}));
  refresh_handles(5);
  ASSERT_EQ(handles().count("settings") + handles().count("onboarding"), 2u);
  wait_page("settings", "document.getElementById('pref-tab-permissions')?.click(); return true;",
            [](const json&) { return true; });
  EXPECT_EQ(card_showing("settings", "#pref-permission-accessibility", "未授权"), json(true));
  screenshots("settings", "permissions-switch-off");
  wait_page("onboarding",
            "if (document.body.innerText.includes('打开无障碍开关并查看说明')) return true;"
            "document.getElementById('kivo-onboarding-next')?.click(); return false;",
            [](const json& v) { return v == json(true); });
  EXPECT_EQ(card_showing("onboarding", "main", "未授权"), json(true));
  screenshots("onboarding", "guide-switch-off");
  EXPECT_EQ(accessibility_switch(), "false") << "the switch changed without the user's click";

  // The user's click: the switch turns on and the help page opens.
  wait_page("settings",
            "const b = [...document.querySelectorAll('#pref-permission-accessibility button')]"
            "  .find((b) => b.textContent === '打开无障碍开关并查看说明'); b?.click(); return b !== undefined;",
            [](const json& v) { return v == json(true); });
  EXPECT_TRUE(eventually([&] { return accessibility_switch() == "true"; }, 10s));
  EXPECT_TRUE(eventually([&] { return test_support::read_file(opened).find("accessibility.html") != std::string::npos; },
                         10s));
  const std::string page = test_support::read_file(config() / "help" / "accessibility.html");
  EXPECT_NE(page.find("无障碍开关已打开"), std::string::npos);
  EXPECT_NE(page.find("需要重新启动"), std::string::npos);
  EXPECT_EQ(invoke("compose", "accessibility_trusted"), json({{"ok", true}}));
  wait_page("settings",
            "[...document.querySelectorAll('#pref-permission-accessibility button')]"
            "  .find((b) => b.textContent === '重新检查')?.click(); return true;",
            [](const json&) { return true; });
  EXPECT_EQ(card_showing("settings", "#pref-permission-accessibility", "已授权"), json(true));
  screenshots("settings", "permissions-switch-on");
  wait_page("onboarding", "document.getElementById('kivo-onboarding-recheck')?.click(); return true;",
            [](const json&) { return true; });
  EXPECT_EQ(card_showing("onboarding", "main", "已授权"), json(true));
  screenshots("onboarding", "guide-switch-on");
  ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  driver().switch_to(handles().at("onboarding"));
  driver().execute("document.getElementById('kivo-onboarding-skip')?.click()");

  // The user starts the editor again, as the help page says: its text is now on the accessibility
  // bus, where kivo reads the selection and writes the answer over it. Neither the clipboard nor
  // PRIMARY changes hands, so the text came and went by neither a copy, PRIMARY nor a paste.
  {
    // Qt takes the address as its window first shows, before the editor says it is ready.
    PublishedAccessibilityBus bus;
    ASSERT_TRUE(bus.published());
    editor.reset();
    editor = std::make_unique<QtEditor>();
  }
  ASSERT_TRUE(editor->ready());
  auto& ax = accessibility_probe();
  // A sentence amid other text, with characters of several bytes before, inside and in the answer
  // (Qt counts positions in UTF-16 units, so one beyond the 16-bit plane takes two).
  struct Amid {
    std::string before, sentence, after, answer;
  };
  const std::vector<Amid> rounds = {
      {"开头。", "The library closes at nine.", " 结尾", "图书馆九点关门。"},
      {"好的 🙂 ", "See you 👋 tomorrow.", " 🌙", "明天见 👋。"},
  };
  for (const Amid& r : rounds) {
    SCOPED_TRACE(r.sentence);
    const std::string text = r.before + r.sentence + r.after;
    const std::size_t start = QtEditor::positions(r.before), end = start + QtEditor::positions(r.sentence);
    ASSERT_TRUE(editor->select(text, start, end, false));
    ASSERT_TRUE(eventually([&] { return kivo::platform::read_selected_text(ax) == r.sentence; }, 20s))
        << "the restarted editor does not show its selection on the accessibility bus";
    ASSERT_TRUE(set_clipboard("kept by its owner"));
    sh("printf 'not the editor' | xclip -selection primary -i >/dev/null 2>&1");
    ASSERT_TRUE(eventually([&] { return sh("timeout 5 xclip -selection primary -o 2>/dev/null") == "not the editor"; }, 10s));
    const unsigned long clipboard_owner = selection_owner("CLIPBOARD"), primary_owner = selection_owner("PRIMARY");
    const auto owners_kept = [&](const std::string& action) {
      EXPECT_EQ(selection_owner("CLIPBOARD"), clipboard_owner) << action << ": the clipboard changed hands (a copy or a paste)";
      EXPECT_EQ(selection_owner("PRIMARY"), primary_owner) << action;
      EXPECT_EQ(clipboard_text(), "kept by its owner") << action;
    };

    const std::size_t asked = chat_requests(openai_fake).size();
    openai_fake.push(openai_answer({r.answer}), kivo::fake::RouteFilter::Chat);
    xdotool("key alt+shift+t");
    ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
    EXPECT_NE(chat_requests(openai_fake).back().body.find(r.sentence), std::string::npos);
    EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                        [&](const json& v) { return v == json(r.answer); }),
              json(r.answer));
    owners_kept("translate");
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));

    ASSERT_TRUE(editor->select(text, start, end, false));
    openai_fake.push(openai_answer({r.answer}), kivo::fake::RouteFilter::Chat);
    xdotool("key alt+shift+y");
    EXPECT_TRUE(eventually([&] { return editor->text() == r.before + r.answer + r.after; }, 30s)) << editor->text();
    owners_kept("replace");
  }
}

// The page Chromium shows: a text area whose text the page reports to the server on every change
// (POST /report), steered by commands it fetches from there (POST /command): "cmd:set TEXT" puts
// the text in and focuses it, "cmd:select" selects it all from the script, as pages do, which
// offers nothing as PRIMARY.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>kivo page</title></head>
<body><textarea id="t" rows="4" cols="60" style="font-size: 20px"></textarea>
<script>
const t = document.getElementById('t');
const post = (path, body) => fetch(path, {method: 'POST', body}).catch(() => {});
const report = () => post('/report', t.value);
t.addEventListener('input', report);
let busy = false;
setInterval(async () => {
  if (busy) return;
  busy = true;
  try {
    const c = await (await fetch('/command', {method: 'POST'})).text();
    if (c.startsWith('cmd:set ')) {
      t.value = c.slice(8);
      t.focus();
      t.setSelectionRange(0, 0);
      report();
    } else if (c === 'cmd:select') {
      t.focus();
      t.select();
      post('/selected', t.value);
    }
  } catch (e) {
  } finally {
    busy = false;
  }
}, 100);
post('/ready', '');
</script></body></html>
)";

// The clipboard's owner changes as a clipboard manager or a browser learns of them (XFixes), told
// by kivo_test_owner_watch.
class OwnerWatch {
 public:
  OwnerWatch() : child_({KIVO_OWNER_WATCH}) { ready_ = child_.line() == "ready"; }
  bool ready() const { return ready_; }
  // The owner window of each change since the last call, in order; every change made before the
  // call is among them.
  std::vector<unsigned long> changes() {
    child_.send("changes");
    const auto told = child_.line(30s);
    std::vector<unsigned long> owners;
    if (!told || told->rfind("changes", 0) != 0) return {0};  // the watcher did not answer
    std::istringstream words(told->substr(7));
    for (std::string owner; words >> owner;) owners.push_back(std::stoul(owner, nullptr, 16));
    return owners;
  }

 private:
  Child child_;
  bool ready_ = false;
};


TEST_F(Journey, Chromium) {
  if (access("/usr/bin/chromium", X_OK) != 0) KIVO_SKIP_MISSING() << "chromium is not installed (scripts/setup.sh)";
  write_settings({});
  kivo::fake::FakeProvider page;
  page.set_default(kivo::fake::body_reply(200, kPage, "text/html; charset=utf-8"));
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  Chromium browser(config().parent_path().parent_path() / "chromium-profile", page.url("/page.html"));
  ASSERT_TRUE(eventually([&] { return !page_posts(page, "/ready").empty(); }, 120s)) << "the page did not load";
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = sh("xdotool search --onlyvisible --name '^kivo page' 2>/dev/null | head -n 1");
    return !window.empty();
  }));
  const auto put_text = [&](const std::string& text) {
    page.push_for("/command", kivo::fake::body_reply(200, "cmd:set " + text, "text/plain"));
    return eventually([&] {
      const auto reports = page_posts(page, "/report");
      return !reports.empty() && reports.back() == text;
    }, 30s);
  };
  const auto reported = [&] {
    const auto reports = page_posts(page, "/report");
    return reports.empty() ? std::string() : reports.back();
  };
  // The user selects the whole text with the keyboard, which Chromium offers as PRIMARY. On a busy
  // machine the window may not have the keys yet when they come: the user tries again.
  const auto user_selects = [&](const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!put_text(text)) return false;
      sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
      xdotool("key ctrl+a");
      if (eventually([&] { return sh("timeout 5 xclip -selection primary -o 2>/dev/null") == text; }, 5s)) return true;
    }
    return false;
  };

  // The translate hotkey over the user's selection: the sentence reaches the provider, the panel
  // shows the answer.
  ASSERT_TRUE(user_selects("Where does this train go?"));
  openai_fake.push(openai_answer({"这趟车", "开往哪里？"}), kivo::fake::RouteFilter::Chat);
  std::size_t asked = chat_requests(openai_fake).size();
  xdotool("key alt+shift+t");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
  EXPECT_NE(chat_requests(openai_fake).back().body.find("Where does this train go?"), std::string::npos);
  EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("这趟车开往哪里？"); }),
            json("这趟车开往哪里？"));
  screenshots("panel", "chromium-translate");

  // Silent replacement writes the answer over the selection; the clipboard is the user's again.
  // A clipboard manager watching the clipboard learns of both of kivo's changes: the translation
  // it took the clipboard with, and the user's contents put back.
  ASSERT_TRUE(set_clipboard("the user's own clipboard"));
  ASSERT_TRUE(user_selects("The museum opens at ten."));
  openai_fake.push(openai_answer({"博物馆", "十点开门。"}), kivo::fake::RouteFilter::Chat);
  OwnerWatch watch;
  ASSERT_TRUE(watch.ready()) << "the clipboard watcher did not start";
  const unsigned long users_copy = selection_owner("CLIPBOARD");
  (void)watch.changes();
  // When the text stays as it was, what the panel says tells a refusal from a paste that got lost.
  const auto panel_alert = [&] {
    driver().switch_to(handles().at("panel"));
    return driver().execute("return document.querySelector('[role=alert]')?.textContent ?? null").dump();
  };
  // A press that never brought the sentence to the provider is pressed again, as a person would,
  // so that the rest of the journey runs; each such press is lost all the same and fails.
  asked = chat_requests(openai_fake).size();
  std::vector<std::string> lost_presses;
  for (int press = 0; press < 3; ++press) {
    xdotool("key alt+shift+y");
    if (eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s)) break;
    lost_presses.push_back("press " + std::to_string(press + 1) + " (the panel's alert: " + panel_alert() + ")");
  }
  EXPECT_TRUE(lost_presses.empty()) << lost_presses.size()
                                    << " replace hotkey press(es) did not bring the selection to the provider, first: "
                                    << lost_presses.front();
  ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the replace hotkey never brought the selection to the provider";
  EXPECT_NE(chat_requests(openai_fake).back().body.find("The museum opens at ten."), std::string::npos);
  // Read once kivo is done with the clipboard: when the panel says how the replacement ended.
  const json replaced = wait_page("panel", "return document.body.innerText", replacement_ended);
  // Chromium, shown by no text here, now and then leaves out a paste it fetched and keeps the
  // selection; kivo pastes again, and should every paste be left out, refuses with the text as it
  // was. Replaced is said only of the text replaced; never the two side by side.
  if (replaced.dump().find("原文已替换") != std::string::npos) {
    EXPECT_TRUE(eventually([&] { return reported() == "博物馆十点开门。"; }, 30s))
        << "replaced, the panel says, but the page holds: " << reported();
  } else {
    EXPECT_NE(replaced.dump().find("应用拒绝了写入"), std::string::npos) << replaced << "; the page holds " << reported();
    EXPECT_FALSE(eventually([&] { return reported() != "The museum opens at ten."; }, 3s))
        << "refused (" << replaced << "), but the page holds: " << reported();
  }
  EXPECT_EQ(clipboard_text(), "the user's own clipboard");
  // Chromium shows no page on the accessibility bus here: its copy chord showed the selection,
  // once when the text was taken and once right before the paste (each a copy of Chromium's
  // between kivo's clearing and kivo's restore). The last two changes are the translation's and
  // the restore's.
  const std::vector<unsigned long> told = watch.changes();
  ASSERT_GE(told.size(), 2u) << "the owner changes a clipboard manager learned of";
  EXPECT_EQ(told[told.size() - 2], told.back()) << "the translation's and the restore's owner";
  EXPECT_NE(told.back(), users_copy);

  // The user changes the selection while the answer is on its way: refused, the text unchanged.
  ASSERT_TRUE(user_selects("Keep this one as it is."));
  openai_fake.push(openai_answer({"保持", "原样。"}, 1500ms), kivo::fake::RouteFilter::Chat);
  asked = chat_requests(openai_fake).size();
  watch_panel_text();
  xdotool("key alt+shift+y");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }));
  xdotool("key shift+Left");
  const json refused = next_panel_error();
  EXPECT_NE(refused.dump().find("选区在翻译期间变了，已放弃替换"), std::string::npos) << refused;
  EXPECT_EQ(reported(), "Keep this one as it is.");

  // A selection the page's script made offers nothing as PRIMARY: the simulated copy reads it,
  // every time, and the clipboard stays the user's.
  constexpr int kRepeats = 5;
  auto& ax = accessibility_probe();
  std::vector<std::string> lost;
  for (int i = 0; i < kRepeats; ++i) {
    const std::string sentence = "Selected by the page, time " + std::to_string(i) + ".";
    const std::string before = "clipboard before script selection " + std::to_string(i);
    ASSERT_TRUE(set_clipboard(before));
    sh("printf 'not the page' | xclip -selection primary -i >/dev/null 2>&1");
    ASSERT_TRUE(put_text(sentence));
    const std::size_t selected = page_posts(page, "/selected").size();
    page.push_for("/command", kivo::fake::body_reply(200, "cmd:select", "text/plain"));
    ASSERT_TRUE(eventually([&] { return page_posts(page, "/selected").size() > selected; }, 30s));
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
    // Chromium's accessibility view follows the page a moment later: until it has, it still
    // offers the previous step's selection, which a press would read instead of copying.
    eventually([&] {
      const auto offered = kivo::platform::read_selected_text(ax);
      return !offered || kivo::core::trim(*offered).empty() || *offered == sentence;
    }, 10s);
    asked = chat_requests(openai_fake).size();
    xdotool("key alt+shift+t");
    if (!eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s) ||
        chat_requests(openai_fake).back().body.find(sentence) == std::string::npos) {
      lost.push_back(sentence);
      continue;
    }
    EXPECT_TRUE(eventually([&] { return clipboard_text() == before; }, 5s)) << clipboard_text();
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kRepeats << " script selections were lost, first: "
                            << lost.front();

  // The user copies something in another program while the replacement's paste is under way:
  // that copy is on the clipboard afterwards, not the contents from before the press, and it
  // never lands in the text. The last change a clipboard manager learns of is that copy.
  ASSERT_TRUE(set_clipboard("the user's clipboard before the press"));
  ASSERT_TRUE(user_selects("The shop closes at six."));
  openai_fake.push(openai_answer({"商店", "六点关门。"}), kivo::fake::RouteFilter::Chat);
  (void)watch.changes();
  asked = chat_requests(openai_fake).size();
  xdotool("key alt+shift+y");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
  // The translation on the clipboard is the paste on its way: kivo holds the clipboard for at
  // least half a second from here (the waits before and after the key).
  ASSERT_TRUE(eventually([&] { return clipboard_text() == "商店六点关门。"; }, 15s)) << clipboard_text();
  const unsigned long kivos = selection_owner("CLIPBOARD");
  ASSERT_TRUE(set_clipboard("copied while the paste was under way"));
  const unsigned long copied = selection_owner("CLIPBOARD");
  // Pasted (the copy came after the key) or refused (it came before): either way the end shows.
  const json outcome = wait_page("panel", "return document.body.innerText", replacement_ended);
  EXPECT_TRUE(eventually([&] { return reported() == "商店六点关门。"; }, 3s) ||
              reported() == "The shop closes at six.")
      << reported() << "; the panel: " << outcome;
  EXPECT_EQ(clipboard_text(), "copied while the paste was under way") << "the panel: " << outcome;
  const std::vector<unsigned long> later = watch.changes();
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.front(), kivos) << "the translation's write";
  EXPECT_EQ(later.back(), copied) << "kivo changed the clipboard after the user's copy";
  screenshots("panel", "chromium-copy-during-paste");
}

// LibreOffice's settings in a profile of its own: no tip of the day at the first start.
constexpr const char* kOfficeSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

// Whether `text` holds each of `parts`, one after the other.
bool holds_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

// Journeys in LibreOffice with its GTK 3 look, as Debian ships it, on one document in a profile of
// its own. Its bridge shows the document on the accessibility bus whatever the desktop's switch
// says, and marks the pane around the document focused as well as the paragraph being edited
// inside it. The user selects with the keyboard, which LibreOffice offers as PRIMARY.
class JourneyInOffice : public Journey {
 protected:
  void TearDown() override {
    close_office();
    Journey::TearDown();
  }

  // Whether soffice and LibreOffice's `program` ("swriter") are installed.
  static bool installed(const std::string& program) {
    return access("/usr/bin/soffice", X_OK) == 0 &&
           access(("/usr/lib/libreoffice/program/" + program).c_str(), X_OK) == 0;
  }

  // Writes `contents` into `file` in the journey's folder, opens it in `application` ("Writer")
  // and waits until the document reads `lines` on the accessibility bus.
  void open(const std::string& application, const std::string& file, const std::string& contents,
            const std::vector<std::string>& lines) {
    const fs::path folder = config().parent_path().parent_path();
    const fs::path profile = folder / "office-profile";
    fs::create_directories(profile / "user");
    test_support::write_file(profile / "user" / "registrymodifications.xcu", kOfficeSettings);
    test_support::write_file(folder / file, contents);
    std::string module = application;
    for (char& c : module) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // (Its chatter goes nowhere: nobody reads the pipes.)
    launcher_ = std::make_unique<Child>(std::vector<std::string>{
        "/bin/sh", "-c",
        "SAL_USE_VCLPLUGIN=gtk3 exec /usr/bin/soffice --" + module + " --norestore --nologo " +
            "-env:UserInstallation=file://" + profile.string() + " " + (folder / file).string() + " >/dev/null 2>&1"});
    title_ = file + " - LibreOffice " + application;
    ASSERT_TRUE(eventually([&] {
      window_ = visible_window(title_);
      return !window_.empty();
    }, 120s)) << application << "'s window did not show";
    // The program that shows the window, which the launcher started.
    pid_ = std::stoi(sh("xdotool getwindowpid " + window_ + " 2>/dev/null"));
    ASSERT_TRUE(eventually([&] { return document() == lines; }, 60s))
        << "the document is not on the accessibility bus:\n" << accessible_outline(pid_, title_);
  }

  // The document's paragraphs as a screen reader reads them out.
  std::vector<std::string> document() const { return paragraphs(pid_, title_); }
  // Each paragraph's selected text ("" where none), as a screen reader reads it out.
  std::vector<std::string> selections() const { return paragraph_selections(pid_, title_); }

  // The user presses keys in the window (`keys`: xdotool's arguments) until it offers `selected`
  // as PRIMARY. On a busy machine the window may not have the keys yet when they come: the user
  // tries again.
  bool user_selects(const std::string& keys, const std::string& selected) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null");
      xdotool(keys);
      if (eventually([&] { return sh("timeout 5 xclip -selection primary -o 2>/dev/null") == selected; }, 10s))
        return true;
    }
    return false;
  }

  // The translate hotkey over the user's selection, the provider answering `answer`: the selected
  // `lines` reach the provider, in order, and the panel shows the answer; the panel is hidden again.
  void translate(const std::vector<std::string>& answer, const std::vector<std::string>& lines) {
    openai_fake.push(openai_answer(answer), kivo::fake::RouteFilter::Chat);
    const std::size_t asked = chat_requests(openai_fake).size();
    xdotool("key alt+shift+t");
    ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
    const std::string sent = chat_requests(openai_fake).back().body;
    EXPECT_TRUE(holds_in_order(sent, lines)) << "the provider was sent: " << sent;
    const json shown = json(joined(answer));
    EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                        [&](const json& v) { return v == shown; }),
              shown);
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // The replace hotkey over the user's selection, the provider answering `answer`: the selected
  // `lines` reach the provider, in order; `said` is what the panel says once the replacement ended.
  void replace(const std::vector<std::string>& answer, const std::vector<std::string>& lines, json& said) {
    openai_fake.push(openai_answer(answer), kivo::fake::RouteFilter::Chat);
    const std::size_t asked = chat_requests(openai_fake).size();
    xdotool("key alt+shift+y");
    ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s))
        << "the panel says: " << wait_page("panel", "return document.body.innerText", [](const json&) { return true; });
    const std::string sent = chat_requests(openai_fake).back().body;
    EXPECT_TRUE(holds_in_order(sent, lines)) << "the provider was sent: " << sent;
    said = wait_page("panel", "return document.body.innerText", replacement_ended);
  }

  // The screen as the user sees it (LibreOffice may make its window larger than the screen).
  static void keep_screen(const std::string& name) { ScreenCapture(work_area()).save("journey-" + name); }

 private:
  void close_office() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!eventually([&] { return kill(pid_, 0) != 0; }, 10s)) kill(pid_, SIGKILL);
      pid_ = -1;
    }
    launcher_.reset();
  }

  std::unique_ptr<Child> launcher_;
  std::string title_, window_;
  pid_t pid_ = -1;
};

// Writer on a text document of two lines: the translation goes into the paragraph being edited
// over the accessibility bus, in place of the selected first line, and the rest of the document
// is kept.
TEST_F(JourneyInOffice, Writer) {
  if (!installed("swriter")) KIVO_SKIP_MISSING() << "LibreOffice Writer is not installed (scripts/setup.sh)";
  write_settings({});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  const std::string first = "The first line of the document is here.";
  const std::string second = "The second line stays as it is.";
  ASSERT_NO_FATAL_FAILURE(open("Writer", "two-lines.txt", first + "\n" + second + "\n", {first, second}));

  // The translate hotkey: the line reaches the provider, the panel shows the answer.
  ASSERT_TRUE(user_selects("key ctrl+Home shift+End", first));
  ASSERT_NO_FATAL_FAILURE(translate({"文档的", "第一行在这里。"}, {first}));

  // Silent replacement: the translation replaces the line once, the second line is kept, and it
  // went over the accessibility bus: the clipboard never changed hands.
  ASSERT_TRUE(set_clipboard("the user's own clipboard"));
  const unsigned long clipboard_owner = selection_owner("CLIPBOARD");
  ASSERT_TRUE(user_selects("key ctrl+Home shift+End", first));
  json replaced;
  ASSERT_NO_FATAL_FAILURE(replace({"文档的", "第一行在这里。"}, {first}, replaced));
  EXPECT_NE(replaced.dump().find("原文已替换"), std::string::npos) << replaced;
  const std::vector<std::string> translated{"文档的第一行在这里。", second};
  EXPECT_TRUE(eventually([&] { return document() == translated; }, 30s))
      << "the document reads: " << json(document()).dump();
  EXPECT_EQ(selection_owner("CLIPBOARD"), clipboard_owner) << "the clipboard changed hands (a paste)";
  EXPECT_EQ(clipboard_text(), "the user's own clipboard");
  keep_screen("writer-replaced");
}

// The lines of the journeys below, and an answer with Chinese, curly quotes and a character beyond
// the 16-bit plane, which LibreOffice counts as two positions where most toolkits count one.
const std::string kCompiledLine = "Rust and C++ both compile ahead of time to native code.";
const std::string kFastLine = "Both produce fast programs without a virtual machine.";
const std::string kKeptLine = "KEEP-THIS-LINE";
const std::vector<std::string> kEmojiAnswer = {"这是一段由测试服务器返回的译文，用来检查流式显示。",
                                               "Second sentence, with “quotes” and emoji 🙂."};

// The translation holds an emoji: it replaces the selected line once, whole, over the accessibility
// bus, and the panel says so; the next line and the clipboard are the user's as before.
TEST_F(JourneyInOffice, WriterEmoji) {
  if (!installed("swriter")) KIVO_SKIP_MISSING() << "LibreOffice Writer is not installed (scripts/setup.sh)";
  write_settings({});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  ASSERT_NO_FATAL_FAILURE(
      open("Writer", "emoji.txt", kCompiledLine + "\n" + kKeptLine + "\n", {kCompiledLine, kKeptLine}));

  ASSERT_TRUE(set_clipboard("the user's own clipboard"));
  const unsigned long clipboard_owner = selection_owner("CLIPBOARD");
  ASSERT_TRUE(user_selects("key ctrl+Home shift+End", kCompiledLine));
  json replaced;
  ASSERT_NO_FATAL_FAILURE(replace(kEmojiAnswer, {kCompiledLine}, replaced));
  EXPECT_NE(replaced.dump().find("原文已替换"), std::string::npos) << replaced;
  const std::vector<std::string> translated{joined(kEmojiAnswer), kKeptLine};
  EXPECT_TRUE(eventually([&] { return document() == translated; }, 30s))
      << "the document reads: " << json(document()).dump();
  EXPECT_EQ(selection_owner("CLIPBOARD"), clipboard_owner) << "the clipboard changed hands (a paste)";
  EXPECT_EQ(clipboard_text(), "the user's own clipboard");
  keep_screen("writer-emoji-replaced");
}

// A selection over two paragraphs, made with the keyboard: both are read, in order, and both are
// replaced whole by the translation, or the replacement is refused with the document unchanged.
// Either way the third line is kept and the clipboard holds the user's contents afterwards.
TEST_F(JourneyInOffice, WriterTwoParagraphs) {
  if (!installed("swriter")) KIVO_SKIP_MISSING() << "LibreOffice Writer is not installed (scripts/setup.sh)";
  write_settings({});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  const std::vector<std::string> lines{kCompiledLine, kFastLine, kKeptLine};
  ASSERT_NO_FATAL_FAILURE(
      open("Writer", "three-lines.txt", kCompiledLine + "\n" + kFastLine + "\n" + kKeptLine + "\n", lines));
  const std::string keys = "key ctrl+Home shift+Down shift+End", selected = kCompiledLine + "\n" + kFastLine;
  const std::vector<std::string> answer{"Rust 和 C++ 都预先编译为本机代码。\n", "两者都无需虚拟机就能生成快速的程序。"};

  ASSERT_TRUE(user_selects(keys, selected));
  ASSERT_NO_FATAL_FAILURE(translate(answer, {kCompiledLine, kFastLine}));

  ASSERT_TRUE(set_clipboard("the user's own clipboard"));
  ASSERT_TRUE(user_selects(keys, selected));
  json ended;
  ASSERT_NO_FATAL_FAILURE(replace(answer, {kCompiledLine, kFastLine}, ended));
  const std::vector<std::string> translated{"Rust 和 C++ 都预先编译为本机代码。", "两者都无需虚拟机就能生成快速的程序。",
                                            kKeptLine};
  if (ended.dump().find("原文已替换") != std::string::npos) {
    EXPECT_TRUE(eventually([&] { return document() == translated; }, 30s))
        << "replaced, the panel says, but the document reads: " << json(document()).dump();
  } else {
    // Refused: for what it is, the user kept the selection; and nothing of the document changed,
    // not even a moment after the refusal showed.
    EXPECT_EQ(ended.dump().find("选区在翻译期间变了"), std::string::npos)
        << "refused as if the user had changed the selection: " << ended;
    EXPECT_FALSE(eventually([&] { return document() != lines; }, 3s))
        << "refused (" << ended << "), but the document reads: " << json(document()).dump();
  }
  EXPECT_TRUE(eventually([&] { return clipboard_text() == "the user's own clipboard"; }, 10s)) << clipboard_text();
  keep_screen("writer-two-paragraphs-replaced");
}

// A new user's desktop: the accessibility switch is off, and Writer, on the bus all the same, marks
// only the paragraph holding the caret focused, not the document around it. The user selects down
// from the first line with the keyboard (`keys`, which Writer offers as `selected` in PRIMARY; each
// paragraph shows its part of it as `shown`) and taps Alt twice to have the selection replaced, the provider answering `answer`. The lines
// selected are replaced whole, the translation in their place once and the line breaks kept
// (`replaced`: the document then), or the replacement is refused with the document as it was and
// the panel saying why; the line after the selection is never written over. The clipboard is the
// user's afterwards.
class JourneyInOfficeSwitchOff : public JourneyInOffice {
 protected:
  void replace_by_double_tap(const std::string& name, const std::string& keys, const std::string& selected,
                             const std::vector<std::string>& shown, const std::vector<std::string>& answer,
                             const std::vector<std::string>& replaced) {
    if (!installed("swriter")) KIVO_SKIP_MISSING() << "LibreOffice Writer is not installed (scripts/setup.sh)";
    write_settings({{"silentReplaceHotkey", "Alt Alt"}});
    ASSERT_NO_FATAL_FAILURE(start_kivo());
    ASSERT_EQ(accessibility_switch(), "false");
    const std::vector<std::string> lines{kCompiledLine, kFastLine, kKeptLine};
    ASSERT_NO_FATAL_FAILURE(
        open("Writer", "three-lines.txt", kCompiledLine + "\n" + kFastLine + "\n" + kKeptLine + "\n", lines));
    ASSERT_TRUE(set_clipboard("the user's own clipboard"));
    // (PRIMARY read through the shell, its line break at the end dropped.)
    ASSERT_TRUE(user_selects(keys, std::string(core::trim_end(selected))));
    // Each paragraph shows its own part of the selection, and nothing else is marked.
    EXPECT_TRUE(eventually([&] { return selections() == shown; }, 10s)) << json(selections()).dump();
    keep_screen(name + "-selected");

    openai_fake.push(openai_answer(answer), kivo::fake::RouteFilter::Chat);
    const std::size_t asked = chat_requests(openai_fake).size();
    watch_panel_text();
    // The double tap, pressed again (as a person would) when kivo neither asked the provider nor
    // said anything: on a busy machine the keys may come before the window has them.
    bool acted = false;
    for (int press = 0; press < 3 && !acted; ++press) {
      xdotool("key --delay 120 alt alt");
      acted = eventually(
          [&] {
            if (chat_requests(openai_fake).size() > asked) return true;
            driver().switch_to(handles().at("panel"));
            const json alerts = driver().execute("return window.__alerts ?? []");
            return alerts.is_array() && !alerts.empty();
          },
          15s);
    }
    ASSERT_TRUE(acted) << "kivo did not act on the double tap";
    const json ended = wait_page(
        "panel",
        "const alerts = window.__alerts ?? [];"
        "if (alerts.length > 0) return 'error: ' + alerts[alerts.length - 1] + ' | ' + document.body.innerText;"
        "return document.body.innerText;",
        [](const json& v) {
          return replacement_ended(v) || (v.is_string() && v.get<std::string>().rfind("error: ", 0) == 0);
        });
    keep_screen(name + "-after");
    const auto requests = chat_requests(openai_fake);
    ASSERT_LE(requests.size(), asked + 1) << "more than one translation was asked for";
    if (ended.dump().find("原文已替换") != std::string::npos) {
      ASSERT_EQ(requests.size(), asked + 1);
      EXPECT_TRUE(holds_in_order(requests.back().body, {selected.substr(0, selected.find('\n')),
                                                        selected.substr(selected.find('\n') + 1)}))
          << "the provider was sent: " << requests.back().body;
      EXPECT_TRUE(eventually([&] { return document() == replaced; }, 30s))
          << "replaced, the panel says, but the document reads: " << json(document()).dump();
    } else {
      // Refused, and the panel says why; nothing of the document changed, not even a moment after.
      EXPECT_NE(ended.dump().find("已放弃替换"), std::string::npos) << ended;
      EXPECT_FALSE(eventually([&] { return document() != lines; }, 3s))
          << "refused (" << ended << "), but the document reads: " << json(document()).dump();
    }
    EXPECT_TRUE(eventually([&] { return clipboard_text() == "the user's own clipboard"; }, 10s)) << clipboard_text();
    keep_screen(name + "-end");
  }
};

// The first line and its break (Ctrl+Home Shift+Down): the caret stands at the start of the second
// line, which shows no part of the selection.
TEST_F(JourneyInOfficeSwitchOff, WriterLineAndItsBreak) {
  replace_by_double_tap("writer-line-and-break", "key ctrl+Home shift+Down", kCompiledLine + "\n",
                        {kCompiledLine, "", ""}, {"Rust 和 C++ 都预先编译为本机代码。"},
                        {"Rust 和 C++ 都预先编译为本机代码。", kFastLine, kKeptLine});
}

// The first two lines (Ctrl+Home Shift+Down Shift+End): each paragraph shows its own part.
TEST_F(JourneyInOfficeSwitchOff, WriterTwoLinesSwitchOff) {
  replace_by_double_tap("writer-two-lines-switch-off", "key ctrl+Home shift+Down shift+End",
                        kCompiledLine + "\n" + kFastLine, {kCompiledLine, kFastLine, ""},
                        {"Rust 和 C++ 都预先编译为本机代码。\n", "两者都无需虚拟机就能生成快速的程序。"},
                        {"Rust 和 C++ 都预先编译为本机代码。", "两者都无需虚拟机就能生成快速的程序。", kKeptLine});
}

// A rich-text editor on a web page: paragraphs in an editable element, reported to the server as
// their texts on every change (POST /report).
constexpr const char* kEditorPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>kivo editor</title></head>
<body><div id="e" contenteditable="true" style="font-size: 20px"><p>Go by 🚆 train, it is here.</p><p>Second one goes too.</p><p>Third stays put.</p></div>
<script>
const e = document.getElementById('e');
const post = (path, body) => fetch(path, {method: 'POST', body}).catch(() => {});
e.addEventListener('input', () => post('/report', JSON.stringify([...e.children].map(p => p.textContent))));
e.focus();
post('/ready', '');
</script></body></html>
)";

// That editor in Chromium with its accessibility on, as a screen reader has it. The editor shows
// each paragraph as an object of its own, and a selection in it as the objects' stand-in
// characters, never as words: the words the user selected reach the provider all the same, inside
// a paragraph and over two, and the translation takes the place of a selection over two paragraphs
// once, the rest of the text kept. The clipboard is the user's again.
TEST_F(Journey, ChromiumRichText) {
  if (access("/usr/bin/chromium", X_OK) != 0) KIVO_SKIP_MISSING() << "chromium is not installed (scripts/setup.sh)";
  write_settings({});
  kivo::fake::FakeProvider page;
  page.set_default(kivo::fake::body_reply(200, kEditorPage, "text/html; charset=utf-8"));
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  ASSERT_TRUE(turn_accessibility_switch_on()) << "the accessibility switch did not turn on";
  Chromium browser(config().parent_path().parent_path() / "chromium-profile", page.url("/page.html"),
                   "--force-renderer-accessibility");
  ASSERT_TRUE(eventually([&] { return !page_posts(page, "/ready").empty(); }, 120s)) << "the page did not load";
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = sh("xdotool search --onlyvisible --name '^kivo editor' 2>/dev/null | head -n 1");
    return !window.empty();
  }));
  auto& ax = accessibility_probe();
  // The user selects with the keyboard (from the start of the text, so a second try selects the
  // same) until Chromium offers the words as PRIMARY and its accessible view, which follows the
  // page a moment later, shows a selection.
  const auto user_selects = [&](const std::string& keys, const std::vector<std::string>& words) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
      xdotool("key ctrl+Home " + keys);
      if (!eventually([&] { return holds_in_order(sh("timeout 5 xclip -selection primary -o 2>/dev/null"), words); },
                      5s))
        continue;
      eventually([&] {
        const auto shown = kivo::platform::read_selected_text(ax);
        return shown && !kivo::core::trim(*shown).empty();
      }, 10s);
      return true;
    }
    return false;
  };
  // What the provider was sent to translate.
  const auto sent_text = [&] {
    return json::parse(chat_requests(openai_fake).back().body)["messages"].back()["content"].get<std::string>();
  };

  // Inside the first paragraph, an emoji in the selection: those words and nothing else.
  ASSERT_TRUE(user_selects("Right Right Right shift+Right shift+Right shift+Right shift+Right", {"by 🚆"}));
  openai_fake.push(openai_answer({"乘 🚆"}), kivo::fake::RouteFilter::Chat);
  std::size_t asked = chat_requests(openai_fake).size();
  xdotool("key alt+shift+t");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s));
  EXPECT_EQ(sent_text(), "by 🚆");
  EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("乘 🚆"); }),
            json("乘 🚆"));
  ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));

  // From inside the first paragraph to the end of the second: replaced whole, once.
  ASSERT_TRUE(set_clipboard("the user's own clipboard"));
  const std::vector<std::string> selected{"by 🚆 train, it is here.", "Second one goes too."};
  ASSERT_TRUE(user_selects("Right Right Right shift+Down shift+End", selected));
  openai_fake.push(openai_answer({"第一段在这里 🚆。\n", "第二段也走。"}), kivo::fake::RouteFilter::Chat);
  asked = chat_requests(openai_fake).size();
  xdotool("key alt+shift+y");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() > asked; }, 15s))
      << "the panel says: " << wait_page("panel", "return document.body.innerText", [](const json&) { return true; });
  EXPECT_TRUE(holds_in_order(sent_text(), selected)) << "the provider was sent: " << sent_text();
  const json ended = wait_page("panel", "return document.body.innerText", replacement_ended);
  EXPECT_NE(ended.dump().find("原文已替换"), std::string::npos) << ended;
  const std::string replaced = json({"Go 第一段在这里 🚆。", "第二段也走。", "Third stays put."}).dump();
  const auto reported = [&] {
    const auto reports = page_posts(page, "/report");
    return reports.empty() ? std::string() : json::parse(reports.back()).dump();
  };
  EXPECT_TRUE(eventually([&] { return reported() == replaced; }, 30s)) << "the editor holds: " << reported();
  EXPECT_TRUE(eventually([&] { return clipboard_text() == "the user's own clipboard"; }, 10s)) << clipboard_text();
  ScreenCapture(work_area()).save("journey-chromium-rich-text-replaced");
}

}  // namespace
}  // namespace kivo::journeys
