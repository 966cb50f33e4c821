// A journey in GNOME Text Editor, Debian 12's GTK 4 editor, on the desktop a new user has: the
// accessibility switch off, the accessibility bus published on the root window as a session does
// at login. GTK 4.8 shows the editor's window on the bus but marks nothing under it as showing,
// switch or no switch, so kivo sees only PRIMARY, which GTK 4 gives up as soon as its selection
// goes, and the copy chord, which copies nothing there with nothing selected. The user selects the
// first line of a file of two with the keyboard, translates it, gives the selection up (End) and
// double-taps Alt: nothing is selected now, so nothing is written, never the translation beside
// the line. Selected again, the line is replaced once by its translation (emoji in it) and the
// second line is kept. The user saves after each step and the file is read; the clipboard is the
// user's before and after each step.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "journey_with_selection.hpp"
#include "kivo/core/text.hpp"
#include "kivo/fake/sse.hpp"
#include "kivo_process.hpp"

namespace kivo::journeys {
namespace {

constexpr const char* kEditor = "/usr/bin/gnome-text-editor";
const std::string kLine = "Rust and C++ both compile ahead of time to native code.";
const std::string kKept = "KEEP-THIS-LINE";
const std::string kFile = kLine + "\n" + kKept + "\n";
const std::string kAnswer = "Rust 和 C++ 都预先编译为本机代码 🚀👍🏽。";
const std::string kUsers = "the user's own clipboard";

// kivo's default replace action: a double tap of Alt, which GTK 4 takes for nothing of its own.
constexpr const char* kAltTap = "key --delay 120 alt alt";
// What the replacement says where nothing is selected now and the field cannot be rewritten whole.
constexpr const char* kNothingSelectedNow = "当前位置不可写入：当前输入框不支持整体改写";

// GNOME Text Editor on one file, a window of its own (no other instance asked over D-Bus), its
// settings and state in the journey's home. The test desktop sets GTK_A11Y=atk for its GTK 3
// programs; GTK 4 reads the same variable, knows no "atk" and would stay off the bus altogether.
// A user's session sets none: nor does the editor's here.
class TextEditor {
 public:
  explicit TextEditor(const fs::path& file)
      : child_({"/bin/sh", "-c",
                "exec env -u GTK_A11Y " + std::string(kEditor) + " --standalone " + file.string() + " >/dev/null 2>&1"}) {}
  ~TextEditor() { kill(child_.pid(), SIGTERM); }
  TextEditor(const TextEditor&) = delete;
  TextEditor& operator=(const TextEditor&) = delete;
  pid_t pid() const { return child_.pid(); }

 private:
  Child child_;
};

class JourneyInGtk4Editor : public JourneyWithSelection {
 protected:
  void TearDown() override {
    editor_.reset();
    JourneyWithSelection::TearDown();
    bus_.reset();
  }

  // kivo with the switch off and the bus published, and the editor in front on the file.
  void open_editor() {
    if (access(kEditor, X_OK) != 0) KIVO_SKIP_MISSING() << "gnome-text-editor is not installed (scripts/setup.sh)";
    write_settings({{"silentReplaceHotkey", "Alt Alt"}});
    ASSERT_NO_FATAL_FAILURE(start_kivo());
    ASSERT_EQ(accessibility_switch(), "false") << "a new user's desktop has the switch off";
    bus_ = std::make_unique<PublishedAccessibilityBus>();
    ASSERT_TRUE(bus_->published());
    ASSERT_TRUE(set_clipboard(kUsers));
    file_ = config().parent_path().parent_path() / "two-lines.txt";
    test_support::write_file(file_, kFile);
    editor_ = std::make_unique<TextEditor>(file_);
    ASSERT_TRUE(eventually([&] {
      window_ = sh("xdotool search --onlyvisible --pid " + std::to_string(editor_->pid()) +
                   " --name '^two-lines.txt ' 2>/dev/null | head -n 1");
      return !window_.empty();
    }, 120s)) << "the editor's window did not show";
  }

  void activate() { sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null"); }

  // The user presses `keys` in the editor until PRIMARY holds `primary` (GTK 4 offers the
  // selection there as it is made, and nothing once it is gone). On a busy machine the window may
  // not have the keys yet when they come: the user tries again.
  bool user_presses_until_primary(const std::string& keys, const std::string& primary) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      activate();
      xdotool(keys);
      if (eventually([&] { return primary_text() == primary; }, 10s)) return true;
    }
    return false;
  }
  bool user_selects_first_line() { return user_presses_until_primary("key ctrl+Home shift+End", kLine); }

  // The document as the user saves it (Ctrl+S) and the file then reads. The editor writes the file
  // anew on every save, even of a document it holds unchanged (a file of its own each time): a
  // file that is another is the sign the save was made, so an unchanged text is the document's.
  std::string saved_document() {
    const auto identity = [&] {
      struct stat info {};
      if (stat(file_.c_str(), &info) != 0) return std::tuple<ino_t, time_t, long>{0, 0, 0};
      return std::tuple<ino_t, time_t, long>{info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    };
    const auto before = identity();
    for (int attempt = 0; attempt < 3; ++attempt) {
      activate();
      xdotool("key ctrl+s");
      if (eventually([&] { return identity() != before; }, 10s)) return test_support::read_file(file_);
    }
    ADD_FAILURE() << "the editor did not save the document";
    return test_support::read_file(file_);
  }

 private:
  std::unique_ptr<PublishedAccessibilityBus> bus_;
  std::unique_ptr<TextEditor> editor_;
  fs::path file_;
  std::string window_;
};

TEST_F(JourneyInGtk4Editor, GnomeTextEditor) {
  ASSERT_NO_FATAL_FAILURE(open_editor());

  // The user selects the first line with the keyboard: PRIMARY takes it.
  ASSERT_TRUE(user_selects_first_line()) << "PRIMARY holds «" << primary_text() << "»";
  keep_screen("gtk4-editor-selected");

  // The translate hotkey sends the line, read from PRIMARY.
  {
    SCOPED_TRACE("the translate hotkey");
    openai_fake.push_for(kLine, openai_answer({kAnswer}));
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kTranslateKeys)) << "the hotkey brought neither a request nor an error";
    ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
    EXPECT_EQ(core::trim(last_sent(openai_fake)), kLine);
    EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                        [&](const json& v) { return v == json(kAnswer); }),
              json(kAnswer));
    keep_screen("gtk4-editor-translated");
    EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // End: the selection is gone, and GTK 4 gives PRIMARY up with it.
  ASSERT_TRUE(user_presses_until_primary("key End", "")) << "after End PRIMARY holds «" << primary_text() << "»";
  keep_screen("gtk4-editor-selection-gone");

  // The replace double tap with nothing selected: nothing is written, never the translation beside
  // the line, and the line is sent to no one.
  {
    SCOPED_TRACE("the replace double tap with nothing selected");
    openai_fake.push_for(kLine, openai_answer({kAnswer}));
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kAltTap)) << "the double tap brought neither a request nor an error";
    const std::vector<std::string> sent = bodies_since(asked);
    const json said = panel_once_ended();
    keep_screen("gtk4-editor-selection-gone-replace");
    for (const std::string& body : sent)
      EXPECT_EQ(body.find(kLine), std::string::npos) << "the provider was sent the line selected before: " << body;
    EXPECT_NE(said.dump().find(kNothingSelectedNow), std::string::npos) << said;
    EXPECT_EQ(saved_document(), kFile) << "the panel says: " << said;
    EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
    ASSERT_EQ(invoke("compose", "hide_panel"), json({{"ok", nullptr}}));
  }

  // Selected again, the line is replaced by its translation once; the second line is kept.
  {
    SCOPED_TRACE("the replace double tap over the line selected again");
    ASSERT_TRUE(user_selects_first_line()) << "PRIMARY holds «" << primary_text() << "»";
    openai_fake.push_for(kLine, openai_answer({kAnswer}));
    const std::size_t asked = chat_requests(openai_fake).size();
    ASSERT_TRUE(press_until_acted(kAltTap)) << "the double tap brought neither a request nor an error";
    ASSERT_GT(chat_requests(openai_fake).size(), asked) << "the panel says: " << panel_view().dump();
    EXPECT_EQ(core::trim(last_sent(openai_fake)), kLine);
    const json said = panel_once_ended(kAnswer);
    keep_screen("gtk4-editor-replaced");
    EXPECT_NE(said.dump().find("原文已替换"), std::string::npos) << said;
    EXPECT_EQ(saved_document(), kAnswer + "\n" + kKept + "\n") << "the panel says: " << said;
    EXPECT_TRUE(eventually([&] { return clipboard_text() == kUsers; }, 10s)) << clipboard_text();
  }
}

}  // namespace
}  // namespace kivo::journeys
