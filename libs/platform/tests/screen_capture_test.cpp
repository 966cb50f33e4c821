/*
 * Runs capture_region and capture_screenshot with simulated tools in place of a real screen grab.
 * Each test gets its own temporary folder through TMPDIR; a tool writes a PNG to the path it is
 * handed, and the call turns that into RGBA pixels, an empty result for a cancel, or an error. The
 * first two tests then check that the folder is empty again. The last goes through
 * capture_screenshot, which checks permission before the tool runs and puts a prefix on errors.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "kivo/platform/screen.hpp"
#include "kivo/platform/testing/sim_media.hpp"
#include "png_fixture.hpp"

namespace kivo::platform {
namespace {

using testing::SimRegionTool;

// Points TMPDIR at a fresh folder for the test, so that anything a capture
// leaves behind shows up.
class CaptureRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before setenv below, since temp_directory_path reads TMPDIR. mkdtemp replaces
    // the six X characters in place, so it needs the string's own buffer, and tmp_ takes the
    // finished name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-capture-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    const char* old = getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (old != nullptr) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }
  bool tmp_is_empty() const { return std::filesystem::is_empty(tmp_); }

  std::filesystem::path tmp_;
  std::optional<std::string> old_tmpdir_;
  SimRegionTool tool_;
};

TEST_F(CaptureRegionTest, WritesIntoAPrivateFolderAndRemovesIt) {
  // A tool that looks at the place it is told to write before writing there.
  struct InspectingTool final : RegionCaptureTool {
    bool is_capture_allowed() override { return true; }
    Result<void, PlatformError> capture_to(const std::filesystem::path& png_path) override {
      path = png_path;
      struct stat folder {};
      // EXPECT, because ASSERT returns without a value and would not compile in a function
      // returning Result.
      EXPECT_EQ(::stat(png_path.parent_path().c_str(), &folder), 0);
      // The mask drops the file type bits, leaving just the permissions to compare with 0700.
      folder_mode = folder.st_mode & 0777;
      std::ofstream(png_path, std::ios::binary) << test_png::encode(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
      return {};
    }
    std::filesystem::path path;
    unsigned folder_mode = 0;
  } tool;

  auto image = capture_region(tool);
  ASSERT_TRUE(image.ok()) << image.error().text;
  ASSERT_TRUE(image->has_value());
  // Two RGB pixels gain an alpha of 255 after each triple, so a row is 2 * 4 = 8 bytes.
  EXPECT_EQ((*image)->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ((*image)->bytes_per_row, 8u);

  EXPECT_EQ(tool.path.filename(), "kivo-ocr-" + std::to_string(::getpid()) + ".png");
  // One folder, made for this capture, lies between the file and TMPDIR.
  EXPECT_EQ(tool.path.parent_path().parent_path(), tmp_);
  EXPECT_EQ(tool.folder_mode, 0700u);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(CaptureRegionTest, OutcomesLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::optional<std::string> png;  // none: the user cancels
    std::optional<PlatformError> fail_start;
    bool want_image;
    std::string want_error;  // empty: no error
  };
  const Case cases[] = {
      {"cancelled: no file, no error", std::nullopt, std::nullopt, false, ""},
      {"the tool cannot start", std::nullopt, PlatformError::other("无法启动 maim：No such file or directory"),
       false, "无法启动 maim：No such file or directory"},
      {"a greyscale capture", test_png::encode(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7}), std::nullopt, false,
       "截图颜色格式不支持：Grayscale"},
      {"a damaged file", std::string("not a png"), std::nullopt, false, "截图不是合法 PNG："},
      {"an RGBA capture", test_png::encode(1, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4}), std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRegionTool tool;
    tool.png_bytes = c.png;
    tool.fail_start = c.fail_start;
    auto image = capture_region(tool);
    // A tool that fails to start still counts as one run, so a retry would show here.
    EXPECT_EQ(tool.runs.size(), 1u);
    if (c.want_error.empty()) {
      ASSERT_TRUE(image.ok()) << image.error().text;
      EXPECT_EQ(image->has_value(), c.want_image);
    } else {
      ASSERT_FALSE(image.ok());
      // Comparing the start alone leaves open what follows the colon for a damaged file.
      EXPECT_TRUE(image.error().text.starts_with(c.want_error)) << image.error().text;
    }
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(CaptureRegionTest, ScreenshotReportsMissingPermissionInThePanelAndWrapsFailures) {
  std::vector<std::pair<std::string, std::optional<std::string>>> panel;
  auto report = [&](std::string_view message, std::optional<std::string_view> permission) {
    panel.emplace_back(std::string(message), permission ? std::optional<std::string>(*permission) : std::nullopt);
  };

  tool_.allowed = false;
  // A picture is ready even while permission is refused, so the empty result below comes from the
  // refusal and not from a cancel.
  tool_.png_bytes = test_png::encode(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3});
  auto refused = capture_screenshot(tool_, report);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->has_value());
  EXPECT_TRUE(tool_.runs.empty());
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_EQ(panel[0].first, "需要「屏幕录制」权限才能截图翻译：系统设置 → 隐私与安全性 → 屏幕录制");
  EXPECT_EQ(panel[0].second, "screenRecording");

  tool_.allowed = true;
  tool_.png_bytes = test_png::encode(1, 1, PNG_COLOR_TYPE_GRAY, 8, {7});
  auto failed = capture_screenshot(tool_, report);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "截图失败：截图颜色格式不支持：Grayscale");

  tool_.png_bytes.reset();
  auto cancelled = capture_screenshot(tool_, report);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(panel.size(), 1u);  // neither the failure nor the cancel reaches the panel
}

}  // namespace
}  // namespace kivo::platform
