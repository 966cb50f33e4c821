/*
 * Checks where the panel is placed, who is recorded as its owner, how errors reach it, and how
 * jobs started from the panel and the compose window are built. Placement is pure arithmetic; the
 * rest runs against a recording shell and a simulated desktop. Request numbers tie the parts
 * together: starting a job or reporting an error registers a new request for its window, which
 * cancels the previous one there. Owner and requests live in the app state, so each test builds
 * its own app.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/panel.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using test_files::TempDir;

TEST(PanelPlacement, BesidePointerMovedLeftOrUpOnlyAsNeeded) {
  const ScreenRect screen{0, 0, 1920, 1080};
  const ScreenRect second{1920, 0, 1280, 1024};  // a monitor to the right
  // Its top is at 30 rather than 0, so the placement must use the area's own origin.
  const ScreenRect under_panel{0, 30, 1920, 1050};  // a strip along the top
  const ScreenSize panel{400, 300};
  struct Case {
    std::string name;
    ScreenPoint pointer;
    std::optional<ScreenRect> area;
    std::optional<ScreenSize> size;
    ScreenPoint expected;
  };
  // The wanted place is the pointer plus 14 and 18. At the right edge 1800 + 14 + 400 passes 1920,
  // so x becomes 1920 - 400 = 1520. On the second monitor the right edge is 1920 + 1280 = 3200,
  // which gives 2800. Without an area or a size there is nothing to clamp against, and a panel
  // larger than the area keeps to its top left corner.
  const std::vector<Case> cases = {
      {"plenty of room", {100, 200}, screen, panel, {114, 218}},
      {"right edge", {1800, 200}, screen, panel, {1520, 218}},
      {"bottom edge", {100, 1000}, screen, panel, {114, 780}},
      {"bottom-right corner", {1915, 1075}, screen, panel, {1520, 780}},
      {"second monitor, its right edge", {3150, 500}, second, panel, {2800, 518}},
      {"below a top strip stays below the pointer", {10, 40}, under_panel, panel, {24, 58}},
      {"work area unknown", {1915, 1075}, std::nullopt, panel, {1929, 1093}},
      {"size unknown", {1915, 1075}, screen, std::nullopt, {1929, 1093}},
      {"panel larger than the area", {500, 500}, ScreenRect{0, 0, 300, 200}, panel, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panel_position(c.pointer, c.area, c.size), c.expected) << c.name;
}

// Pid 777 belongs to the simulated app in front, so a recorded owner of "777" means the panel was
// shown for that app.
struct Fixture {
  Fixture() : app(dir.path()) {
    platform::testing::SimApp focused;
    focused.pid = 777;
    app.desktop.add_app(focused);
  }
  TempDir dir;
  testing::TestApp app;
};

TEST(ShowPanel, RecordsTheFocusedOwnerOrNothingWithoutAPanel) {
  Fixture f;
  f.app.shell->set_work_areas({ScreenRect{0, 0, 1920, 1080}});
  f.app.shell->set_pointer(ScreenPoint{1900, 1070});
  show_panel(f.app.handle);
  // 1900 + 14 and 1070 + 18 would run off the screen. The position leaves 360 by 240 up to the
  // right and bottom edges.
  EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"move panel 1560,840", "show panel"}));
  EXPECT_EQ(*f.app.state->panel_owner.lock(), "777");

  // Pointer unreadable: shown where it is.
  f.app.shell->clear_records();
  f.app.shell->set_pointer(std::nullopt);
  show_panel(f.app.handle);
  EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"show panel"}));

  Fixture without;
  without.app.shell->remove_window("panel");
  ::testing::internal::CaptureStderr();
  // A start time is passed as well, so the silence checked below also covers a timed call.
  show_panel(without.app.handle, std::chrono::steady_clock::now());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(without.app.shell->operations().empty());
  // No owner may be recorded for a panel that was not shown.
  EXPECT_EQ(*without.app.state->panel_owner.lock(), std::nullopt);
}

TEST(ShowPanel, ForSelfOwnsThePanelAndLeavesAVisibleOneWhereItIs) {
  Fixture f;
  show_panel_for_self(f.app.handle);
  EXPECT_EQ(*f.app.state->panel_owner.lock(), own_pid_text());
  EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"move panel 114,218", "show panel"}));

  // The owner is set back to the other app, to show that a visible panel changes hands although no
  // window operation follows.
  f.app.shell->clear_records();
  *f.app.state->panel_owner.lock() = "777";
  show_panel_for_self(f.app.handle);  // visible now
  EXPECT_TRUE(f.app.shell->operations().empty());
  EXPECT_EQ(*f.app.state->panel_owner.lock(), own_pid_text());

  // Visibility unreadable counts as hidden.
  testing::RecordedWindow unknown;
  // Treating an unknown answer as visible could leave the user without a panel, so it is placed
  // and shown again.
  unknown.answers_visibility = false;
  f.app.shell->add_window("panel", unknown);
  show_panel_for_self(f.app.handle);
  EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"move panel 114,218", "show panel"}));
  EXPECT_EQ(own_pid_text(), std::to_string(::getpid()));
}

// Each report registers a request of its own: the running one is 1, so the four errors carry 2 to
// 5. No cancelled run can then answer under a current number.
TEST(PanelReports, CancelThePanelsRunAndSendOneError) {
  Fixture f;
  RequestTicket running = f.app.state->requests.register_request("panel");
  report_panel_error(f.app.handle, "需要「屏幕录制」权限才能截图翻译：系统设置 → 隐私与安全性 → 屏幕录制",
                     "screenRecording");
  report_panel_error(f.app.handle, "没有识别到文字，换一块区域再试");
  // The permission name in the error is turned into the key "accessibility". An unavailable
  // clipboard is not a permission matter, so its key stays null.
  report_platform_error(f.app.handle, platform::PlatformError::permission_required("辅助功能"));
  report_platform_error(f.app.handle, platform::PlatformError::clipboard_unavailable("busy"));
  EXPECT_TRUE(running.cancel->load());
  std::vector<std::string> payloads;
  for (const auto& e : f.app.shell->events_named("translate://error")) payloads.push_back(*e.label + " " + e.payload);
  // Payloads are compared as text, so the order of the keys and the explicit nulls are checked
  // too.
  EXPECT_EQ(payloads, (std::vector<std::string>{
      R"(panel {"requestId":2,"back":false,"message":"需要「屏幕录制」权限才能截图翻译：系统设置 → 隐私与安全性 → 屏幕录制","actions":[],"needsPermission":true,"permission":"screenRecording","source":null})",
      R"(panel {"requestId":3,"back":false,"message":"没有识别到文字，换一块区域再试","actions":[],"needsPermission":false,"permission":null,"source":null})",
      R"(panel {"requestId":4,"back":false,"message":"需要系统权限：辅助功能","actions":[],"needsPermission":true,"permission":"accessibility","source":null})",
      R"(panel {"requestId":5,"back":false,"message":"剪贴板不可用：busy","actions":[],"needsPermission":false,"permission":null,"source":null})",
  }));
  EXPECT_EQ(*f.app.state->panel_owner.lock(), "777");
}

// The mode is trimmed and a blank one means selection, but letter case counts: " ocr " is accepted
// and "OCR" refused. The last row has both a blank text and a bad mode, and the text is reported
// first.
TEST(JobStart, RetranslationArguments) {
  struct Case {
    std::string text;
    std::optional<std::string> mode;
    std::optional<std::string> error;
    TranslationMode expected = TranslationMode::Selection;
  };
  const std::vector<Case> cases = {
      {" hello ", std::nullopt, std::nullopt, TranslationMode::Selection},
      {"hello", "  ", std::nullopt, TranslationMode::Selection},
      {"hello", "selection", std::nullopt, TranslationMode::Selection},
      {"hello", " ocr ", std::nullopt, TranslationMode::Ocr},
      {"hello", "OCR", "响应格式不符合预期：重译不支持的模式：OCR（只支持 selection 与 ocr）"},
      {"hello", " compose ", "响应格式不符合预期：重译不支持的模式：compose（只支持 selection 与 ocr）"},
      {" \n", "bogus", "没有可翻译的内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + "|" + c.mode.value_or("(none)"));
    TempDir dir;
    testing::TestApp app(dir.path());
    auto result = start_retranslation(app.handle, c.text, "deepseek", " m ", std::nullopt, c.mode);
    app.pool->wait_idle();
    auto handed = app.runs->translations();
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_TRUE(handed.empty());
      // Refused arguments must not register a request, as that would cancel whatever the panel is
      // running.
      EXPECT_FALSE(app.state->requests.current("panel"));
      continue;
    }
    ASSERT_TRUE(result);
    ASSERT_EQ(handed.size(), 1u);
    TranslationJob expected = new_translation_job("hello", c.expected);
    expected.provider_id = "deepseek";
    // The text is trimmed before it enters the job, while the model override keeps its spaces.
    expected.model = " m ";
    EXPECT_EQ(handed[0].job, expected);
    EXPECT_EQ(handed[0].request_id, app.state->requests.current("panel")->request_id);
  }
}

TEST(JobStart, ComposeTranslationKeepsOnlyUsedOverrides) {
  TempDir dir;
  testing::TestApp app(dir.path());
  RequestTicket earlier = app.state->requests.register_request("compose");
  // The refusal comes before any request is registered, which the request number checked below
  // confirms.
  EXPECT_EQ(start_compose_translation(app.handle, "  ", "en", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt)
                .error(),
            "没有可翻译的内容");
  // Blank overrides count as not given: the empty and the space-only argument leave no trace in
  // the job, while " en " is kept with its spaces.
  ASSERT_TRUE(start_compose_translation(app.handle, " 你好 ", " en ", "", "openai", "  ", std::nullopt));
  app.pool->wait_idle();
  auto handed = app.runs->translations();
  ASSERT_EQ(handed.size(), 1u);
  TranslationJob expected = new_translation_job("你好", TranslationMode::Compose);
  expected.source_lang = " en ";
  expected.provider_id = "openai";
  EXPECT_EQ(handed[0].job, expected);
  // The earlier request was 1 and the refused call used up no number.
  EXPECT_EQ(handed[0].request_id, 2u);
  EXPECT_TRUE(earlier.cancel->load()) << "the compose window's previous request is cancelled";
  EXPECT_FALSE(app.state->requests.current("panel"));
}

}  // namespace
}  // namespace kivo::desktop
