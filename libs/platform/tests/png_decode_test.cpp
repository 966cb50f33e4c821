/*
 * Runs decode_screenshot_png on PNG files written in memory and on damaged copies of one. Accepted
 * files come out as 8-bit RGBA with tightly packed rows; greyscale and indexed ones are refused
 * with the name of their colour type. For damaged files the prefix of the error tells a failure at
 * the header from one in the pixel data.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "kivo/platform/screen.hpp"
#include "png_fixture.hpp"

namespace kivo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string rgb_2x1() { return test_png::encode(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}); }

TEST(DecodeScreenshotPngTest, ColourTypesAndDepths) {
  struct Case {
    const char* name;
    std::string png;
    std::size_t width;
    Bytes want_rgba;  // empty: want_error
    std::string want_error;
  };
  const Case cases[] = {
      {"RGB gains alpha 255", rgb_2x1(), 2, {1, 2, 3, 255, 4, 5, 6, 255}, ""},
      {"RGBA as it is", test_png::encode(1, 2, PNG_COLOR_TYPE_RGBA, 8, {9, 8, 7, 6, 5, 4, 3, 2}), 1,
       {9, 8, 7, 6, 5, 4, 3, 2}, ""},
      // 16-bit samples keep their high byte (0x12ff scales to 0x13, rounding).
      {"16-bit RGB scaled to 8 bits",
       test_png::encode(1, 1, PNG_COLOR_TYPE_RGB, 16, {0xff, 0xff, 0x00, 0x00, 0x12, 0x34}), 1,
       {0xff, 0x00, 0x12, 255}, ""},
      {"16-bit RGBA", test_png::encode(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x80, 0, 0x40, 0, 0, 0, 0xff, 0xff}),
       1, {0x80, 0x40, 0, 0xff}, ""},
      {"greyscale", test_png::encode(2, 1, PNG_COLOR_TYPE_GRAY, 8, {1, 2}), 2, {},
       "截图颜色格式不支持：Grayscale"},
      {"greyscale with alpha", test_png::encode(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {1, 2}), 1, {},
       "截图颜色格式不支持：GrayscaleAlpha"},
      {"indexed", test_png::encode(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}), 2, {},
       "截图颜色格式不支持：Indexed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_screenshot_png(c.png);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(platform_error_display(image.error()), c.want_error);
      continue;
    }
    ASSERT_TRUE(image.ok()) << image.error().text;
    EXPECT_EQ(image->rgba, c.want_rgba);
    EXPECT_EQ(image->width, c.width);
    // At four bytes a pixel, the 8-byte RGBA row of width 1 gives 8 / 4 / 1 = 2 rows.
    EXPECT_EQ(image->height, c.want_rgba.size() / 4 / c.width);
    EXPECT_EQ(image->bytes_per_row, 4 * c.width);
  }
}

TEST(DecodeScreenshotPngTest, DamagedFilesSayWhichStepFailed) {
  Bytes noise(64 * 64 * 3);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  auto whole = test_png::encode(64, 64, PNG_COLOR_TYPE_RGB, 8, noise);
  auto bad_signature = whole;
  // Byte 1 lies in the eight-byte signature that starts a PNG, so the rest of the file stays
  // intact but no longer identifies itself.
  bad_signature[1] = 'X';
  // The same file whose header claims a size no screen has (its checksum made right again).
  const auto claiming = [&](std::uint32_t width, std::uint32_t height) {
    auto bytes = whole;
    for (int i = 0; i < 4; ++i) {
      // Width and height are big-endian at offsets 16 and 20, after the signature and the chunk's
      // length and type. 40000 is 0x9C40, so its bytes are 00 00 9C 40.
      bytes[16 + i] = static_cast<char>(width >> (24 - 8 * i));
      bytes[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk's type and its 13 data bytes, 17 from offset 12, and is stored
    // at offset 29. Left stale, it would get the file refused for damage rather than for its size.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
    for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string want_prefix;
  };
  // The cut at 20 bytes falls between width and height. The 40000 by 64 file has only 2,560,000
  // pixels, so it tests the limit on width, while 30000 by 30000 makes 900,000,000.
  const Case cases[] = {
      {"empty file", "", "截图不是合法 PNG："},
      {"not a PNG", bad_signature, "截图不是合法 PNG："},
      {"cut inside the header", whole.substr(0, 20), "截图不是合法 PNG："},
      {"cut inside the pixels", whole.substr(0, whole.size() / 2), "解码截图失败："},
      {"wider than any screen", claiming(40000, 64), "截图不是合法 PNG："},
      {"more pixels than any screen", claiming(30000, 30000), "截图不是合法 PNG："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_screenshot_png(c.bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().kind, PlatformError::Kind::Other);
    EXPECT_TRUE(image.error().text.starts_with(c.want_prefix)) << image.error().text;
    // The decoder's own reason follows the prefix.
    EXPECT_GT(image.error().text.size(), c.want_prefix.size()) << image.error().text;
  }
}

}  // namespace
}  // namespace kivo::platform
