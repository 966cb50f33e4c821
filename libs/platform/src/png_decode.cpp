// A captured PNG decoded to packed RGBA8 rows with libpng.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "kivo/platform/screen.hpp"

namespace kivo::platform {

namespace {

// Where libpng's callbacks report: the bytes still to read and the last error.
struct DecodeContext {
  std::string_view input;
  char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<DecodeContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (damaged ancillary chunks and the like) do not stop the decoding.
void on_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* context = static_cast<DecodeContext*>(png_get_io_ptr(png));
  if (context->input.size() < length) png_error(png, "unexpected end of file");
  std::memcpy(out, context->input.data(), length);
  context->input.remove_prefix(length);
}

const char* colour_type_name(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return "Grayscale";
    case PNG_COLOR_TYPE_PALETTE: return "Indexed";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
    default: return nullptr;
  }
}

// Owns libpng's read and info structures.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  explicit PngReader(DecodeContext& context) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// No X screen is wider or taller than its coordinates reach, and none holds more pixels than
// three 8K monitors side by side; a header that claims more is damaged, not a capture.
constexpr png_uint_32 kMaxSide = 32767;
constexpr std::size_t kMaxPixels = std::size_t{1} << 27;

// The header, with the only transformations applied: 16-bit samples scaled to
// 8 bits (the conversion below works on 8-bit samples) and interlacing undone.
// No C++ object may be created between setjmp and the calls that can jump.
bool read_header(PngReader& reader) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_read_fn(reader.png, png_get_error_ptr(reader.png), read_from_memory);
  png_set_user_limits(reader.png, kMaxSide, kMaxSide);
  // A damaged chunk stops the decoding: libpng would only warn about an ancillary chunk longer
  // than its limit, and then try to allocate all of it.
  png_set_benign_errors(reader.png, 0);
  png_read_info(reader.png, reader.info);
  png_set_scale_16(reader.png);
  png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  return true;
}

bool read_rows(PngReader& reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_read_image(reader.png, rows);
  return true;
}

}  // namespace

Result<ScreenshotImage, PlatformError> decode_screenshot_png(std::string_view png_bytes) {
  DecodeContext context{png_bytes};
  PngReader reader(context);
  if (reader.png == nullptr || reader.info == nullptr) {
    return unexpected(PlatformError::other("截图不是合法 PNG：out of memory"));
  }
  if (!read_header(reader)) {
    return unexpected(PlatformError::other(std::string("截图不是合法 PNG：") + context.message));
  }

  std::size_t width = png_get_image_width(reader.png, reader.info);
  std::size_t height = png_get_image_height(reader.png, reader.info);
  std::size_t line_length = png_get_rowbytes(reader.png, reader.info);
  int colour_type = png_get_color_type(reader.png, reader.info);
  if (width * height > kMaxPixels) {
    return unexpected(PlatformError::other("截图不是合法 PNG：image is too large"));
  }

  std::vector<std::uint8_t> frame(line_length * height);
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = frame.data() + y * line_length;
  if (!read_rows(reader, rows.data())) {
    return unexpected(PlatformError::other(std::string("解码截图失败：") + context.message));
  }

  if (const char* name = colour_type_name(colour_type)) {
    return unexpected(PlatformError::other(std::string("截图颜色格式不支持：") + name));
  }
  if (width == 0 || height == 0) return unexpected(PlatformError::other("截图尺寸为 0"));

  ScreenshotImage image;
  image.width = width;
  image.height = height;
  image.bytes_per_row = 4 * width;
  if (colour_type == PNG_COLOR_TYPE_RGBA) {
    image.rgba = std::move(frame);
    return image;
  }
  image.rgba.resize(image.bytes_per_row * height);
  auto* out = image.rgba.data();
  for (std::size_t i = 0; i < width * height; ++i) {
    out[4 * i] = frame[3 * i];
    out[4 * i + 1] = frame[3 * i + 1];
    out[4 * i + 2] = frame[3 * i + 2];
    out[4 * i + 3] = 255;
  }
  return image;
}

}  // namespace kivo::platform
