/*
 * Checks recognition against the real engine, with pictures drawn in memory and compared with the
 * exact text, and checks the error when language data cannot be loaded.
 */
#include <gtest/gtest.h>

#include "kivo/platform/tesseract_recognizer.hpp"
#include "rendered_text.hpp"

namespace kivo::platform {
namespace {

// One test, so that the engine is created once for all the pictures.
TEST(TesseractRecognizerTest, ReadsRenderedLinesOfEachLanguage) {
  TesseractRecognizer recognizer;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {"English", {"The quick brown fox jumps over the lazy dog"}, "The quick brown fox jumps over the lazy dog"},
      {"Chinese", {"今天天气很好，我们去公园散步。"}, "今天天气很好，我们去公园散步。"},
      {"Japanese", {"こんにちは、世界。カタカナ"}, "こんにちは、世界。カタカナ"},
      {"three mixed lines", {"Hello world", "你好，世界", "ありがとうございます"},
       "Hello world\n你好，世界\nありがとうございます"},
      {"blank", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = recognize_text(recognizer, test_text::render_lines(c.lines, 720, 180));
    // A failure here ends the whole test, while the EXPECT checks below let the remaining pictures
    // run.
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text->text, c.want);
    EXPECT_EQ(text->lines.size(), c.lines.size());
    for (const auto& line : text->lines) {
      // Tesseract reports 0-100 and the recognizer divides by 100, so 87 arrives as 0.87; an
      // unscaled value would break the upper bound.
      EXPECT_GT(line.confidence, 0.5f) << line.text;
      EXPECT_LE(line.confidence, 1.0f) << line.text;
    }
  }
}

TEST(TesseractRecognizerTest, MissingLanguageDataIsAnError) {
  // Construction only stores the name; the load fails inside the first recognize().
  TesseractRecognizer recognizer("kivo_missing_language");
  auto lines = recognizer.recognize(test_text::render_lines({"text"}, 200, 60));
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.error().kind, PlatformError::Kind::Other);
  EXPECT_TRUE(lines.error().text.starts_with("tesseract 识别失败：")) << lines.error().text;
}

}  // namespace
}  // namespace kivo::platform
