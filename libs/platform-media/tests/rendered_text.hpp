#pragma once
// Pictures of text for the recognition tests and benchmarks: lines drawn with
// pango in WenQuanYi Micro Hei (it covers Latin, Han and kana), black on white.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "kivo/platform/screen.hpp"

namespace kivo::platform::test_text {

// Cairo's ARGB32 (native-endian, premultiplied; opaque here) as RGBA bytes.
inline ScreenshotImage to_image(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  ScreenshotImage image;
  image.width = static_cast<std::size_t>(cairo_image_surface_get_width(surface));
  image.height = static_cast<std::size_t>(cairo_image_surface_get_height(surface));
  image.bytes_per_row = 4 * image.width;
  image.rgba.resize(image.bytes_per_row * image.height);
  const auto* data = cairo_image_surface_get_data(surface);
  auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  for (std::size_t y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (std::size_t x = 0; x < image.width; ++x) {
      auto* out = &image.rgba[y * image.bytes_per_row + 4 * x];
      out[0] = static_cast<std::uint8_t>(row[x] >> 16);
      out[1] = static_cast<std::uint8_t>(row[x] >> 8);
      out[2] = static_cast<std::uint8_t>(row[x]);
      out[3] = static_cast<std::uint8_t>(row[x] >> 24);
    }
  }
  return image;
}

// Draws the lines at (x, y) on the cairo context, one below the other.
inline void draw_lines(cairo_t* cr, const std::vector<std::string>& lines, double x, double y,
                       int pixel_size = 24) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
  pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_spacing(layout, pixel_size / 2 * PANGO_SCALE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

// A white picture of the given size with the lines on it; no lines: blank.
inline ScreenshotImage render_lines(const std::vector<std::string>& lines, int width, int height,
                                    int pixel_size = 24) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (!lines.empty()) draw_lines(cr, lines, pixel_size, pixel_size, pixel_size);
  cairo_destroy(cr);
  auto image = to_image(surface);
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace kivo::platform::test_text
