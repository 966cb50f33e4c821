// A captured PNG file as the capture path decodes it: no crash and no allocation beyond the
// limit; a refusal, or packed RGBA rows that fill the image exactly.

#include "fuzz_check.hpp"
#include "kivo/platform/screen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = kivo::platform::decode_screenshot_png(kivo::fuzz::as_text(data, size));
  if (!image.ok()) return 0;
  KIVO_FUZZ_CHECK(image->width > 0 && image->height > 0);
  KIVO_FUZZ_CHECK(image->bytes_per_row == 4 * image->width);
  KIVO_FUZZ_CHECK(image->rgba.size() == image->bytes_per_row * image->height);
  return 0;
}
