// Text recognition on a captured image, and the joining of the recognised lines.

#include "kivo/core/text.hpp"
#include "kivo/platform/screen.hpp"

namespace kivo::platform {

Result<OcrText, PlatformError> recognize_text(TextRecognizer& recognizer, const ScreenshotImage& image) {
  // An image without pixels succeeds with empty text, and the recognizer is not called.
  if (image.width == 0 || image.height == 0) return OcrText{};
  auto lines = recognizer.recognize(image);
  if (!lines) return unexpected(std::move(lines).error());
  return join_recognized_lines(std::move(*lines));
}

OcrText join_recognized_lines(std::vector<RecognizedLine> lines) {
  OcrText out;
  for (auto& line : lines) {
    auto trimmed = core::trim(line.text);
    if (trimmed.empty()) continue;
    // Tests the kept lines, so blank ones add no newline: "a", " ", "b" gives "a\nb".
    if (!out.lines.empty()) out.text += '\n';
    // Appended before the move below, since trimmed views the line's own characters.
    out.text += trimmed;
    out.lines.push_back(std::move(line));
  }
  return out;
}

}  // namespace kivo::platform
