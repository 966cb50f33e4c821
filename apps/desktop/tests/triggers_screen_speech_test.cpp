/*
 * Covers the actions that start from a screen region or a spoken selection, with a simulated
 * capture tool, recogniser, desktop and process launcher. A region passes from capture through
 * recognition, and its text then goes either to a panel translation or straight to the clipboard.
 * Speech reads the selection and feeds it to a child process. Failures at any of these steps are
 * reported as an error event to the panel, so the tests mostly compare those events with what
 * should have been left untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using platform::PlatformError;
using platform::RecognizedLine;
using platform::testing::CopyBehaviour;
using platform::testing::SimApp;
using platform::testing::SimField;
using platform::testing::text_item;
using test_files::TempDir;

// A 2 × 1 RGB picture, as the region tool writes it.
const std::string kTwoPixelPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00"
    "\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

struct Fixture {
  Fixture() : app(dir.path()) {
    SimApp focused;
    focused.title = platform::AttributeValue(std::string("gedit"));
    focused.pid = 31;
    app.desktop.add_app(std::move(focused));
    // Known clipboard contents make an unwanted write visible, since the failing cases below must
    // leave this item in place.
    app.desktop.pasteboard.set_items({text_item("user's clipboard")});
  }
  std::vector<nlohmann::json> panel_errors() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.shell->events_named("translate://error")) out.push_back(e.json());
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : panel_errors()) out.push_back(e["message"]);
    return out;
  }
  TempDir dir;
  testing::TestApp app;
};

// Both region actions must end alike when there is no text to use, so each row is run through the
// translating and the silent one.
TEST(ScreenActions, CaptureAndRecognitionOutcomes) {
  struct Case {
    std::string name;
    std::optional<std::string> png;
    bool allowed = true;
    std::optional<PlatformError> tool_fails;
    std::vector<RecognizedLine> lines;
    std::optional<PlatformError> recognition_fails;
    std::vector<std::string> panel;  // messages; empty: nothing shown
  };
  // Without picture bytes and without a tool error, the capture counts as cancelled and nothing is
  // reported. Lines holding only whitespace were recognised but carry no text, so they do give a
  // message.
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, true, std::nullopt, {}, std::nullopt, {}},
      {"not allowed", kTwoPixelPng, false, std::nullopt, {}, std::nullopt,
       {"需要「屏幕录制」权限才能截图翻译：系统设置 → 隐私与安全性 → 屏幕录制"}},
      {"tool fails", std::nullopt, true, PlatformError::other("无法启动 maim：No such file"), {}, std::nullopt,
       {"截图失败：无法启动 maim：No such file"}},
      {"not a picture", "not a png", true, std::nullopt, {}, std::nullopt, {}},
      {"recognition fails", kTwoPixelPng, true, std::nullopt, {}, PlatformError::other("tesseract 识别失败：x"),
       {"文字识别失败：tesseract 识别失败：x"}},
      {"blank", kTwoPixelPng, true, std::nullopt, {{" ", 0.9f}, {"\t", 0.8f}}, std::nullopt,
       {"没有识别到文字，换一块区域再试"}},
  };
  for (bool silent : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (silent ? " (silent)" : ""));
      Fixture f;
      // The fakes are set before the action starts, because it reads them while it runs.
      f.app.region_tool.png_bytes = c.png;
      f.app.region_tool.allowed = c.allowed;
      f.app.region_tool.fail_start = c.tool_fails;
      f.app.recognizer.lines = c.lines;
      f.app.recognizer.failure = c.recognition_fails;
      silent ? silent_ocr_thread(f.app.handle) : ocr_translate_thread(f.app.handle);
      f.app.pool->wait_idle();
      std::vector<std::string> shown = f.messages();
      if (c.name == "not a picture") {
        ASSERT_EQ(shown.size(), 1u);
        // Only the start is fixed, since the rest is the decoder's own reason. The row's empty
        // message list is therefore not used.
        EXPECT_THAT(shown[0], ::testing::StartsWith("截图失败：截图不是合法 PNG："));
      } else {
        EXPECT_EQ(shown, c.panel);
      }
      for (const auto& e : f.panel_errors()) {
        // Only a refused capture may be marked as a permission problem; a failing tool or
        // recogniser may not send the user to the system settings.
        EXPECT_EQ(e["needsPermission"], !c.allowed);
        EXPECT_EQ(e["permission"], c.allowed ? nlohmann::json() : nlohmann::json("screenRecording"));
      }
      EXPECT_TRUE(f.app.runs->translations().empty());
      EXPECT_EQ(f.app.desktop.pasteboard.items, std::vector<platform::PasteboardItem>{text_item("user's clipboard")});
      if (shown.empty()) {
        // A cancelled capture must not even bring up the panel.
        EXPECT_TRUE(f.app.shell->operations().empty());
      }
    }
}

TEST(ScreenActions, RecognisedTextIsTranslatedFromThePanelOrCopied) {
  {
    Fixture f;
    f.app.region_tool.png_bytes = kTwoPixelPng;
    f.app.recognizer.lines = {{"  Hello ", 0.9f}, {"", 0.1f}, {"World", 0.8f}};
    ocr_translate_thread(f.app.handle);
    f.app.pool->wait_idle();
    auto handed = f.app.runs->translations();
    ASSERT_EQ(handed.size(), 1u);
    // The lines are trimmed, the empty one is dropped and the rest are joined by a line break: "
    // Hello ", "" and "World" become "Hello\nWorld".
    EXPECT_EQ(handed[0].job, new_translation_job("Hello\nWorld", TranslationMode::Ocr));
    // An app with pid 31 is in front, yet no source app is recorded: the text came from the screen
    // and not from that app. The panel is owned by this process for the same action.
    EXPECT_EQ(handed[0].source_app_pid, std::nullopt);
    EXPECT_EQ(handed[0].request_id, f.app.state->requests.current("panel")->request_id);
    EXPECT_EQ(*f.app.state->panel_owner.lock(), own_pid_text());
    EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"move panel 114,218", "show panel"}));
    EXPECT_TRUE(f.panel_errors().empty());
  }
  {
    Fixture f;
    f.app.region_tool.png_bytes = kTwoPixelPng;
    f.app.recognizer.lines = {{"你好", 0.9f}};
    silent_ocr_thread(f.app.handle);
    // Read straight after the call without waiting for the pool, so the text must be on the
    // clipboard by the time the action returns.
    EXPECT_EQ(f.app.desktop.pasteboard.read_string(), "你好");
    EXPECT_TRUE(f.app.shell->events_emitted().empty());
    EXPECT_TRUE(f.app.shell->operations().empty()) << "silent copy shows no window";
  }
  {
    Fixture f;
    f.app.region_tool.png_bytes = kTwoPixelPng;
    f.app.recognizer.lines = {{"你好", 0.9f}};
    // A silent action normally shows nothing, but a failed copy has to be reported or the user
    // would paste old contents.
    f.app.desktop.pasteboard.refuse_writes = true;
    silent_ocr_thread(f.app.handle);
    ASSERT_EQ(f.messages().size(), 1u);
    EXPECT_THAT(f.messages()[0], ::testing::StartsWith("复制失败：剪贴板不可用："));
  }
}

SimField selection(std::string text) {
  SimField field;
  field.selected_text = platform::AttributeValue(std::move(text));
  return field;
}

// Builds an app without adding it to a desktop, so the table below can hold one per row and each
// row's fixture gets its own copy.
SimApp speaker(std::string title, SimField field, CopyBehaviour copy = CopyBehaviour::nothing()) {
  SimApp app;
  app.title = platform::AttributeValue(std::move(title));
  app.pid = 34;
  app.field = std::move(field);
  app.on_copy = std::move(copy);
  return app;
}

TEST(SpeakAction, SpeaksTheTrimmedSelection) {
  Fixture f;
  f.app.desktop.focus(&f.app.desktop.add_app(speaker("gedit", selection("  Hello there \n"))));
  speak_selection_thread(f.app.handle);
  ASSERT_EQ(f.app.processes.children.size(), 1u);
  // The text reaches the speech process through its standard input, with the surrounding
  // whitespace removed.
  EXPECT_EQ(f.app.processes.children[0]->standard_input, "Hello there");
  EXPECT_TRUE(f.app.shell->events_emitted().empty());
  // Registering one would cancel a translation still running in the panel.
  EXPECT_FALSE(f.app.state->requests.current("panel")) << "speaking registers no request";
}

TEST(SpeakAction, ReportsWhyNothingIsSpoken) {
  struct Case {
    std::string name;
    SimApp app;
    bool trusted;
    bool spawn_fails;
    std::optional<std::string> message;  // none: silently nothing
  };
  // A blank selection and a missing one differ: the first ends silently, the second is reported.
  // The blank row also copies blank text, so falling back to a copy finds nothing to speak either.
  const std::vector<Case> cases = {
      {"blank", speaker("gedit", selection(" \n\t"), CopyBehaviour::text(" \n\t")), true, false, std::nullopt},
      {"blacklisted", speaker("1Password", selection("secret")), true, false,
       "「1Password」在取词黑名单里，没有读取选中的内容。可在设置里调整。"},
      {"not trusted", speaker("gedit", selection("x")), false, false, "需要系统权限：辅助功能"},
      {"nothing selected", speaker("gedit", SimField{}), true, false, "没有检测到选中的文本"},
      {"speech cannot start", speaker("gedit", selection("hello")), true, true, "无法启动朗读：not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.app.desktop.trusted = c.trusted;
    if (c.spawn_fails) f.app.processes.fail_spawn = "not found";
    // The app is added by value, so accesses are recorded on the desktop's entry and not on the
    // row; the blacklist check below needs this reference.
    SimApp& target = f.app.desktop.add_app(c.app);
    f.app.desktop.focus(&target);
    speak_selection_thread(f.app.handle);
    if (!c.message) {
      EXPECT_TRUE(f.app.shell->events_emitted().empty());
      // Silence here means both no error event and no speech process started for empty input.
      EXPECT_TRUE(f.app.processes.children.empty());
      continue;
    }
    ASSERT_EQ(f.panel_errors().size(), 1u);
    auto error = f.panel_errors()[0];
    EXPECT_EQ(error["message"], *c.message);
    EXPECT_EQ(error["actions"], nlohmann::json::array());
    // Only the untrusted row names a permission. The others carry a null there, the failed start
    // of the speech process included.
    EXPECT_EQ(error["permission"], c.trusted ? nlohmann::json() : nlohmann::json("accessibility"));
    if (c.name == "blacklisted") {
      // The title alone must decide the refusal, before any attribute of the app's field is read.
      EXPECT_TRUE(target.accesses.empty());
    }
  }
}

}  // namespace
}  // namespace kivo::desktop
