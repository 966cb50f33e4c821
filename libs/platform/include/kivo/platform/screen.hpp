#pragma once
// Screen capture of a region the user drags out, and text recognition on it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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

}  // namespace kivo::platform
