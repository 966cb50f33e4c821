// Text recognition with tesseract: one engine made on first use, one recognition at a time.

#include "kivo/platform/tesseract_recognizer.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace kivo::platform {

namespace {

PlatformError recognition_failed(std::string_view reason) {
  return PlatformError::other("tesseract 识别失败：" + std::string(reason));
}

// Screen pixels: tesseract otherwise guesses a resolution and says so on stderr.
constexpr int kScreenDpi = 96;

}  // namespace

TesseractRecognizer::TesseractRecognizer(std::string languages, std::string data_folder)
    : languages_(std::move(languages)), data_folder_(std::move(data_folder)) {}

TesseractRecognizer::~TesseractRecognizer() {
  if (engine_) engine_->End();
}

Result<void, PlatformError> TesseractRecognizer::create_engine() {
  std::lock_guard lock(mutex_);
  return create_engine_locked();
}

Result<void, PlatformError> TesseractRecognizer::create_engine_locked() {
  if (engine_) return {};
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  const char* data = data_folder_.empty() ? nullptr : data_folder_.c_str();
  if (engine->Init(data, languages_.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    return unexpected(recognition_failed("无法加载语言数据 " + languages_));
  }
  // Keep the blanks between words as the picture has them (none between CJK characters).
  engine->SetVariable("preserve_interword_spaces", "1");
  engine_ = std::move(engine);
  return {};
}

Result<std::vector<RecognizedLine>, PlatformError> TesseractRecognizer::recognize(const ScreenshotImage& image) {
  std::lock_guard lock(mutex_);
  // Debian's tesseract parallelises with OpenMP; on a busy machine fixed teams
  // spin against each other, so let the runtime size them.
  omp_set_dynamic(1);
  if (auto created = create_engine_locked(); !created) return unexpected(std::move(created).error());

  engine_->SetImage(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                    static_cast<int>(image.bytes_per_row));
  engine_->SetSourceResolution(kScreenDpi);
  if (engine_->Recognize(nullptr) != 0) {
    engine_->Clear();
    return unexpected(recognition_failed("无法识别图像"));
  }

  std::vector<RecognizedLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(engine_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string line(text.get());
      if (line.ends_with('\n')) line.pop_back();
      lines.push_back({std::move(line), it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  engine_->Clear();
  return lines;
}

}  // namespace kivo::platform
