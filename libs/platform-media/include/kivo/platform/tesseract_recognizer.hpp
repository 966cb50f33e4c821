#pragma once
// Text recognition with tesseract for simplified Chinese, English and Japanese.
//
// The engine costs about a second and 100 MB to create, so it is created on
// the first recognition (never at start-up) and kept. It is not thread-safe:
// recognitions from several threads (screenshot translate and silent OCR may
// overlap) take turns. Never call on the main thread.

#include <memory>
#include <mutex>
#include <string>

#include "kivo/platform/screen.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace kivo::platform {

inline constexpr const char* kRecognitionLanguages = "chi_sim+eng+jpn";

class TesseractRecognizer final : public TextRecognizer {
 public:
  // languages in tesseract's form; data_folder empty: tesseract's own default.
  explicit TesseractRecognizer(std::string languages = kRecognitionLanguages, std::string data_folder = {});
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  // The lines at text-line level, confidence 0-1; Other("tesseract 识别失败：{}").
  Result<std::vector<RecognizedLine>, PlatformError> recognize(const ScreenshotImage& image) override;

  // Creates the engine now, when it does not exist yet.
  Result<void, PlatformError> create_engine();

 private:
  Result<void, PlatformError> create_engine_locked();

  std::string languages_;
  std::string data_folder_;
  std::mutex mutex_;
  std::unique_ptr<tesseract::TessBaseAPI> engine_;
};

}  // namespace kivo::platform
