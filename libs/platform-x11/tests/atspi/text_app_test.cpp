// Reading and replacing text in a real GTK 3 program through AT-SPI, its
// PRIMARY selection, and the simulated copy on the real desktop; edits the
// program is too busy to answer in time. Runs on the private accessibility bus
// of with-atspi.sh under the test script's X server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/selection_seen.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "patient_desktop.hpp"
#include "text_app_driver.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::prepare;
using testing::run;
using testing::TextApp;
using testing::wait_until;

class TextAppTest : public ::testing::Test {
 protected:
  // These tests are about the text and what is done with it: each step may take what a loaded
  // machine needs.
  explicit TextAppTest(X11AccessibilityOptions options = testing::patient_accessibility(), int stretch = 5)
      : ax(nullptr, options), clock(stretch) {}
  void SetUp() override {
    if (!testing::have_display() || !testing::have_tool("xdotool")) KIVO_SKIP_MISSING() << "no X display or xdotool";
  }
  X11Accessibility ax;
  X11Pasteboard board{nullptr, testing::patient_pasteboard()};
  X11KeyEvents keys;
  testing::StretchedClock clock;
  Desktop desktop() { return Desktop{ax, board, keys, clock}; }
};

TEST_F(TextAppTest, ReadsTheSelectionAndTheWholeValueExactly) {
  TextApp app({});
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(focused_app_pid(ax), app.pid_text());
  EXPECT_EQ(focused_app_name(ax), "Kivo-text-app");
  struct Case {
    const char* field;
    std::string text;
    int start, end;
    std::string want;
  };
  const Case cases[] = {
      {"entry", "naïve 日本語 😀 text", 6, 9, "日本語"},
      {"entry", "naïve 日本語 😀 text", 10, 16, "😀 text"},
      {"view", "première ligne\nsecond 行 here", 15, 23, "second 行"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(prepare(app, ax, c.field, c.text, c.start, c.end, c.want)) << c.want;
    EXPECT_EQ(read_focused_value(ax), c.text);
    EXPECT_EQ(is_attribute_settable(ax, kSelectedTextAttribute), Settability::Settable);
  }
}

TEST_F(TextAppTest, ReplacesTheSelectionOrTheWholeValue) {
  TextApp app({});
  ASSERT_TRUE(app.ready());
  const std::string pid = app.pid_text();
  // "ok", or the error the panel would show: a failure says why.
  const auto replaced = [&](TextOrigin origin, std::string_view grabbed, std::string_view translation) {
    auto result = replace_selection(desktop(), pid, origin, grabbed, translation);
    return result.ok() ? std::string("ok") : result.error().display();
  };
  ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
  EXPECT_EQ(replaced(TextOrigin::SelectedText, "世界", "地球 globe"), "ok");
  EXPECT_EQ(app.contents("entry"), "hello 地球 globe world");

  ASSERT_TRUE(prepare(app, ax, "view", "line one\nline 二", 9, 15, "line 二"));
  EXPECT_EQ(replaced(TextOrigin::SelectedText, "line 二", "línea dos"), "ok");
  EXPECT_EQ(app.contents("view"), "line one\nlínea dos");

  ASSERT_TRUE(prepare(app, ax, "entry", "whole value", 0, 5, "whole"));
  EXPECT_EQ(replaced(TextOrigin::FocusedValue, "whole value", "整个值"), "ok");
  EXPECT_EQ(app.contents("entry"), "整个值");
}

TEST_F(TextAppTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    const char* mode;
    std::string recorded_pid;  // empty: the program's own
    std::string grabbed;
    core::CoreError want;
  };
  const auto write_back_failed = [](const PlatformError& e) {
    return core::CoreError::write_back_failed(platform_error_display(e));
  };
  const Case cases[] = {
      {"read-only", "readonly", "", "世界", write_back_failed(PlatformError::not_writable(kSelectionReadOnly))},
      {"selection changed meanwhile", "editable", "", "世", write_back_failed(PlatformError::other(kSelectionChangedMessage))},
      {"another application in front", "editable", "1", "世界", core::CoreError::target_app_changed()},
  };
  for (const auto& c : cases) {
    TextApp app({.mode = c.mode});
    ASSERT_TRUE(app.ready()) << c.name;
    ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界")) << c.name;
    const std::string pid = c.recorded_pid.empty() ? app.pid_text() : c.recorded_pid;
    auto result = replace_selection(desktop(), pid, TextOrigin::SelectedText, c.grabbed, "地球");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.want) << c.name;
    EXPECT_EQ(app.contents("entry"), "hello 世界 world") << c.name;
  }
}

// A field that takes only part of the translation has the part deleted again: the write is
// refused with the text as it was, and nothing is pasted over the selection, since an edit went
// out.
TEST_F(TextAppTest, AWriteTakenInPartIsUndoneAndNotFollowedByAPaste) {
  TextApp app({.mode = "limited"});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
  ASSERT_TRUE(copy_to_clipboard(board, "the user's clipboard").ok());
  const auto count = board.change_count();
  auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "世界", "地球 globe");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            core::CoreError::write_back_failed(platform_error_display(PlatformError::not_writable(kWriteRefused))));
  EXPECT_EQ(app.contents("entry"), "hello 世界 world");
  EXPECT_EQ(board.change_count(), count);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
}

// A program that takes a write at once but makes the change only later, as one whose text lives
// in another process does: the write is waited for, and never pasted over, so the translation
// ends up in the text once.
TEST_F(TextAppTest, AWriteTakenButNotMadeYetIsNotFollowedByAPaste) {
  const std::string written = "line one\nlínea dos";
  const std::string inserted_only = "line one\nline 二línea dos";
  for (const bool made_soon : {false, true}) {
    SCOPED_TRACE(made_soon ? "made soon after" : "made only much later");
    TextApp app({.mode = "late"});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(prepare(app, ax, "view", "line one\nline 二", 9, 15, "line 二"));
    ASSERT_TRUE(copy_to_clipboard(board, "the user's clipboard").ok());
    const auto count = board.change_count();
    if (made_soon) {
      ASSERT_EQ(app.command("release-after 40"), "ok");
    }

    auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "line 二", "línea dos");

    if (made_soon && result.ok()) {
      EXPECT_EQ(app.contents("view"), written);
    } else {
      // Not made while it was waited for: the user is told the document may hold both texts, and
      // whatever of it the program makes later is there once.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), core::CoreError::write_back_failed(std::string(kWriteMayHoldBoth)));
      if (!made_soon) {
        EXPECT_EQ(app.command("release"), "ok");
      }
      EXPECT_TRUE(wait_until([&] {
        const std::string text = app.contents("view");
        return text == written || text == inserted_only;
      }));
    }
    EXPECT_EQ(board.change_count(), count);
    EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
  }
}

// The program blocks for longer than one call may wait, and answers the next call (sent when the
// first gave up) within that call's limit: it reads the document as it is once the program is
// back.
constexpr std::chrono::milliseconds kCallLimit = 3s;
constexpr std::chrono::milliseconds kStall = 4500ms;

X11AccessibilityOptions short_calls() {
  X11AccessibilityOptions options = testing::patient_accessibility();
  options.atspi_timeout = kCallLimit;
  return options;
}

// Edits that the program does not answer within the call's limit: it may still make them when it
// comes to them, so they are no refusal, and nothing is pasted on top. A process of its own (the
// call's limit is taken by the process's first connection to the bus).
class AtspiWriteTimeLimitTest : public TextAppTest {
 protected:
  // The looks at a write taken but not shown yet stretched further: a loaded machine may take a
  // while to make the edit once the program is back.
  AtspiWriteTimeLimitTest() : TextAppTest(short_calls(), 10) {}
};

TEST_F(AtspiWriteTimeLimitTest, AnEditNotAnsweredInTimeIsNeverPastedOver) {
  const PlatformError may_hold_both = PlatformError::other(kWriteMayHoldBoth);
  struct Case {
    const char* name;
    const char* stalled;  // the edit the program is busy with past the limit
    bool made_soon;       // made a moment after it is taken, or only when the test says so
  };
  const Case cases[] = {
      // Not shown while it is looked for: refused, never pasted over; made later, it is there once.
      {"an insert made only much later", "insert", false},
      // Shown a moment later: the write goes on to its end.
      {"a delete made soon after", "delete", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextApp app({.mode = "late"});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(prepare(app, ax, "view", "line one\nline 二", 9, 15, "line 二"));
    ASSERT_TRUE(copy_to_clipboard(board, "the user's clipboard").ok());
    const auto count = board.change_count();
    ASSERT_EQ(app.command(std::string("stall ") + c.stalled + " " + std::to_string(kStall.count())), "ok");
    if (c.made_soon) {
      ASSERT_EQ(app.command("release-after 40"), "ok");
    }

    auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "line 二", "línea dos");

    if (c.made_soon) {
      EXPECT_TRUE(result.ok()) << core::core_error_display(result.error());
      EXPECT_EQ(app.contents("view"), "line one\nlínea dos");
    } else {
      EXPECT_FALSE(result.ok()) << "pasted over an insert that may still land";
      if (!result.ok()) {
        EXPECT_EQ(result.error(), core::CoreError::write_back_failed(platform_error_display(may_hold_both)));
      }
      EXPECT_EQ(app.command("release"), "ok");
      EXPECT_EQ(app.contents("view"), "line one\nline 二línea dos");
    }
    EXPECT_EQ(board.change_count(), count);
    EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
  }
}

// A program that AT-SPI does not show gets the translation pasted over its selection where its copy
// chord shows that selection now (a browser's, which copies nothing with nothing selected), and
// the clipboard holds the user's contents again afterwards. Elsewhere its PRIMARY, the text last
// selected, is no sign of a selection now: nothing is written, the clipboard never taken, and the
// refusal names no accessibility switch (a GTK 3 program's bridge does not follow it). Where the
// chords are commands (a terminal, gvim, Emacs), no key is sent and the selection is read-only.
TEST_F(TextAppTest, PastesOverTheSelectionWhereNoTextCanBeWritten) {
  for (const char* window_class : {"Chromium", "", "XTerm", "Gvim", "Emacs"}) {
    SCOPED_TRACE(window_class);
    const bool pasted = std::string_view(window_class) == "Chromium";
    const auto refusal = *window_class == '\0' ? kSelectionNotShownWhateverTheSwitch : kSelectionReadOnly;
    TextApp app({.accessible = false, .window_class = window_class});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
    ASSERT_TRUE(copy_to_clipboard(board, "the user's clipboard").ok());
    const auto count = board.change_count();
    auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "世界", "地球 globe");
    if (pasted) {
      ASSERT_TRUE(result.ok()) << core::core_error_display(result.error());
      EXPECT_TRUE(wait_until([&] { return app.contents("entry") == "hello 地球 globe world"; }))
          << app.contents("entry");
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), core::CoreError::write_back_failed(
                                    platform_error_display(PlatformError::not_writable(refusal))));
      EXPECT_EQ(board.change_count(), count);  // the clipboard never taken, no chord sent
      EXPECT_EQ(app.contents("entry"), "hello 世界 world");
    }
    EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
  }
}

// A clipboard that holds only an X pixmap, as older X image programs copy, cannot be saved: the
// picture lives in its owner. The paste is refused before anything is written, and the owner
// keeps the clipboard.
TEST_F(TextAppTest, AClipboardOfAPixmapIsNeverPastedOver) {
  TextApp app({.accessible = false, .window_class = "Chromium"});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
  testing::RawSelectionOwner image_program("CLIPBOARD", testing::offering_only_a_pixmap());
  ASSERT_TRUE(image_program.ok());
  auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "世界", "地球 globe");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            core::CoreError::write_back_failed(platform_error_display(PlatformError::other(kClipboardNotSaved))));
  // Still its owner's (a write and the restore after it would leave kivo the owner), no key sent.
  const std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(d);
  EXPECT_EQ(XGetSelectionOwner(d.get(), XInternAtom(d.get(), "CLIPBOARD", False)), image_program.window());
  EXPECT_EQ(app.contents("entry"), "hello 世界 world");
}

// PRIMARY stands in for a program that AT-SPI does not show, but only while
// the focused program owns it.
TEST_F(TextAppTest, PrimaryCountsOnlyWhenTheFocusedProgramOwnsIt) {
  TextApp app({.accessible = false});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "entry", "primary words here", 8, 13, "words"));
  testing::FedChild other({"xclip", "-selection", "primary", "-i", "-quiet"}, "someone else's");
  EXPECT_TRUE(wait_until([&] { return read_selected_text(ax) == std::nullopt; }, 30s));
}

std::string noise(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937 random(11);
  for (auto& c : data) c = static_cast<char>(random());
  return data;
}

TEST_F(TextAppTest, SimulatedCopyOnTheRealDesktopRestoresTheClipboard) {
  // Neither AT-SPI nor PRIMARY shows the selection: only the copy chord gets it.
  TextApp app({.accessible = false, .no_primary = true});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "view", "copy these words", 5, 10, std::nullopt));

  const std::string image = noise(10u << 20);
  const PasteboardItem previous{{"UTF8_STRING", "the user's clipboard"}, {"text/html", "<i>html</i>"},
                                {"image/png", image}};
  X11Pasteboard previous_owner(nullptr, testing::patient_pasteboard());
  previous_owner.clear_contents();
  ASSERT_TRUE(previous_owner.write_items({previous}));

  auto result = capture_selection(desktop());
  ASSERT_TRUE(result.ok()) << platform_error_display(result.error());
  EXPECT_EQ(*result, "these");
  for (const auto& entry : previous) {
    EXPECT_EQ(run("xclip -selection clipboard -t " + entry.type + " -o"), entry.data) << entry.type;
  }
}

// Terminals, gvim and Emacs take the copy chord as a command: Ctrl+C interrupts, or begins a key
// sequence.
TEST_F(TextAppTest, ProgramsWhoseChordsAreCommandsGetNoCopyChord) {
  for (const char* window_class : {"XTerm", "Gvim", "Emacs"}) {
    SCOPED_TRACE(window_class);
    TextApp app({.accessible = false, .window_class = window_class, .no_primary = true});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(prepare(app, ax, "view", "rm -rf build", 0, 2, std::nullopt));
    ASSERT_TRUE(copy_to_clipboard(board, "untouched").ok());
    const auto count = board.change_count();
    auto result = capture_selection(desktop());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), PlatformError::no_selection());
    EXPECT_EQ(board.change_count(), count);  // never cleared, no chord sent
    EXPECT_EQ(run("xclip -selection clipboard -o"), "untouched");
  }
}

TEST_F(TextAppTest, BringsTheProgramToTheFront) {
  TextApp app({});
  ASSERT_TRUE(app.ready());
  testing::TestWindow other;
  ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(other.window())).has_value());
  ASSERT_TRUE(wait_until([&] { return focused_app_pid(ax) == std::to_string(getpid()); }));
  EXPECT_TRUE(ax.bring_to_front(app.pid()));
  EXPECT_TRUE(wait_until([&] { return focused_app_pid(ax) == app.pid_text(); }));
  EXPECT_FALSE(ax.bring_to_front(999999));
}

}  // namespace
}  // namespace kivo::platform
