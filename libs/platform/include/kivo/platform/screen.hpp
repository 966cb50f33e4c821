#pragma once
// Screen capture of a region the user drags out, and text recognition on it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// A decoded capture: RGBA8 rows from the top, packed (bytes_per_row = 4 × width).
struct ScreenshotImage {
  std::vector<std::uint8_t> rgba;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytes_per_row = 0;
};

// One recognised line: the best candidate's text and its confidence.
struct RecognizedLine {
  std::string text;
  float confidence = 0;
};

// The kept lines' trimmed texts joined with "\n", and the kept lines.
struct OcrText {
  std::string text;
  std::vector<RecognizedLine> lines;
};

// The interactive region-selection tool: lets the user drag out a region and
// writes it as a PNG file at the path. Waits until the tool ends; its exit
// status is not an error (a cancelled selection writes no file). Fails only
// when the tool cannot be started, with Other and the reason.
class RegionCaptureTool {
 public:
  virtual ~RegionCaptureTool() = default;
  // Whether the system lets us read the screen at all (always on X11).
  virtual bool is_capture_allowed() = 0;
  virtual Result<void, PlatformError> capture_to(const std::filesystem::path& png_path) = 0;
};

// Text recognition for Chinese (simplified), English and Japanese.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The recognised lines in reading order, untrimmed; Other on failure.
  virtual Result<std::vector<RecognizedLine>, PlatformError> recognize(
      const ScreenshotImage& image) = 0;
};

// What the panel shows when the screen may not be read, and the permission it offers.
inline constexpr std::string_view kScreenRecordingMessage =
    "需要「屏幕录制」权限才能截图翻译：系统设置 → 隐私与安全性 → 屏幕录制";
inline constexpr std::string_view kScreenRecordingPermission = "screenRecording";

// Shows a message in the floating panel, offering the permission when one is named.
using PanelErrorReporter =
    std::function<void(std::string_view message, std::optional<std::string_view> permission)>;

// Lets the user drag out a region and decodes it. None: the user cancelled.
// The PNG lives in a private folder (mode 0700) of the temporary folder,
// removed with it on every path. Blocks for as long as the user takes.
Result<std::optional<ScreenshotImage>, PlatformError> capture_region(RegionCaptureTool& tool);

// capture_region for the screenshot actions: without the permission the panel
// says so and nothing is captured; a failure is "截图失败：{}".
Result<std::optional<ScreenshotImage>, std::string> capture_screenshot(
    RegionCaptureTool& tool, const PanelErrorReporter& report_panel_error);

// A PNG file decoded to packed RGBA8 rows. RGB gains alpha 255; 16-bit samples
// are scaled to 8 bits; greyscale and indexed images are refused.
Result<ScreenshotImage, PlatformError> decode_screenshot_png(std::string_view png_bytes);

// The text in the image; an image without pixels gives empty text without
// asking the recognizer.
Result<OcrText, PlatformError> recognize_text(TextRecognizer& recognizer, const ScreenshotImage& image);

// Drops the lines that are blank once trimmed; the text joins the trimmed
// lines with "\n", the lines stay untrimmed.
OcrText join_recognized_lines(std::vector<RecognizedLine> lines);

}  // namespace kivo::platform
