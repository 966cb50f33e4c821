/*
 * Checks how recognized lines are joined into one text, and that recognize_text shields the
 * recognizer: an image without pixels gives an empty result without a call, a one-pixel image goes
 * through, and the recognizer's error comes back with its text unchanged.
 */
#include <gtest/gtest.h>

#include "kivo/platform/screen.hpp"
#include "kivo/platform/testing/sim_media.hpp"

namespace kivo::platform {
namespace {

TEST(JoinRecognizedLinesTest, DropsBlankLinesAndTrimsOnlyTheText) {
  auto joined = join_recognized_lines({{" hello ", 0.9f}, {"", 0.5f}, {" \u3000\t", 0.4f}, {"world", 0.8f}});
  // Only the joined text is trimmed; the kept lines hold their blanks. The ideographic space
  // U+3000 counts as blank, so the third line is dropped.
  EXPECT_EQ(joined.text, "hello\nworld");
  ASSERT_EQ(joined.lines.size(), 2u);
  EXPECT_EQ(joined.lines[0].text, " hello ");
  EXPECT_FLOAT_EQ(joined.lines[0].confidence, 0.9f);
  EXPECT_EQ(joined.lines[1].text, "world");

  EXPECT_EQ(join_recognized_lines({}).text, "");
}

TEST(RecognizeTextTest, EmptyImagesNeverReachTheRecognizer) {
  testing::SimTextRecognizer recognizer;
  // With a line ready, a call made by mistake would show up as text.
  recognizer.lines = {{"text", 1.0f}};
  for (auto [width, height] : {std::pair<std::size_t, std::size_t>{0, 5}, {5, 0}}) {
    ScreenshotImage image;
    image.width = width;
    image.height = height;
    auto text = recognize_text(recognizer, image);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text, "");
    EXPECT_TRUE(text->lines.empty());
  }
  EXPECT_EQ(recognizer.calls, 0);

  ScreenshotImage pixel{{0, 0, 0, 255}, 1, 1, 4};
  EXPECT_EQ(recognize_text(recognizer, pixel)->text, "text");
  recognizer.failure = PlatformError::other("tesseract 识别失败：engine");
  auto failed = recognize_text(recognizer, pixel);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "tesseract 识别失败：engine");
}

}  // namespace
}  // namespace kivo::platform
